// The interface language's readers of outside text, each on the whole input: the plain copy's
// text (a file in the user's folder), a system locale name (LC_ALL, LC_MESSAGES, LANG), a stored
// setting's JSON text (written by the page), a catalogue file, and the pseudo text made of a text.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "ui_language/catalogue.h"
#include "ui_language/language.h"
#include "ui_language/plain_copy.h"

namespace {

using namespace quorvel;

bool is_stored(std::string_view code) {
    for (std::string_view known : ui_language::stored_languages)
        if (code == known) return true;
    return false;
}

// Only A to Z change. The bytes of non-ASCII UTF-8 characters lie outside that range and stay as
// they are, whatever the process locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_word_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// No ASCII letter is left outside the {placeholders} (word characters in braces) a pseudo text keeps.
bool letters_accented(std::string_view pseudo) {
    for (std::size_t i = 0; i < pseudo.size(); ++i) {
        // A placeholder needs at least one word character and a closing brace. For "{name}x", end
        // stops at 5, i jumps there and the loop's ++i moves on to x, which returns false. In "{a
        // b}" the space ends the scan, so the a counts as a kept letter.
        if (pseudo[i] == '{') {
            std::size_t end = i + 1;
            while (end < pseudo.size() && is_word_character(pseudo[end])) ++end;
            if (end > i + 1 && end < pseudo.size() && pseudo[end] == '}') {
                i = end;
                continue;
            }
        }
        const char c = pseudo[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    if (auto code = ui_language::from_copy_text(input)) {
        FUZZ_CHECK(is_stored(*code), "the copy named a language nobody can store");
        // For " sl\n" the code is found at 1, the first character that is not white space, and the
        // last such character is at 1 + 2 - 1 = 2.
        FUZZ_CHECK(input.find(*code) != std::string_view::npos &&
                       input.find_first_not_of(" \t\r\n") == input.find(*code) &&
                       input.find_last_not_of(" \t\r\n") == input.find(*code) + code->size() - 1,
                   "the copy's code is not its text without white space around");
    }

    const std::string_view language = ui_language::from_locale_name(input);
    FUZZ_CHECK(is_stored(language) || language == ui_language::pseudo, "a locale name gave an unknown language");
    FUZZ_CHECK(ui_language::from_locale_name(ascii_lower(input)) == language,
               "a locale name's case changed its language");

    if (auto code = ui_language::from_setting_text(input)) {
        FUZZ_CHECK(is_stored(*code), "a setting named a language nobody can store");
        // Without exceptions, malformed text becomes a discarded value whose is_string is false,
        // so the check fails before get is reached.
        const nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
        FUZZ_CHECK(value.is_string() && value.get<std::string>() == *code,
                   "a setting's language is not its JSON string");
    }

    const std::string pseudo = ui_language::pseudo_text(input);
    // The size is tested first: even for an empty input it must be 2 or more, so front and back
    // have a character to read and size() - 2 below cannot wrap round.
    FUZZ_CHECK(pseudo.size() >= input.size() + 2 && pseudo.front() == '[' && pseudo.back() == ']',
               "a pseudo text is not the bracketed text");
    FUZZ_CHECK(letters_accented(pseudo.substr(1, pseudo.size() - 2)), "a pseudo text kept an ASCII letter");

    // Only "en" is supplied while the lookup below asks for "sl", so the check passes only if the
    // lookup falls back to the English text.
    const ui_language::Catalogue catalogue = ui_language::Catalogue::from_json({{"en", input}});
    const nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
    if (parsed.is_object()) {
        // Of a repeated key the parsed object keeps the last value, so the catalogue must give
        // that one.
        for (const auto& [key, value] : parsed.items())
            if (value.is_string())
                FUZZ_CHECK(catalogue.text("sl", key) == value.get<std::string>(), "a catalogue text was not found");
    }
    return 0;
}
