#pragma once
// The page's message catalogue, compiled into the program from ui/src/i18n/locales/*.json: the
// one source of every visible text, the tray's included. Each file is a flat JSON object of
// dotted keys and texts ("tray.open": "Odpri").
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::ui_language {

class Catalogue {
public:
    // One JSON text per language. Members whose value is not a text are skipped; a text that is
    // not a JSON object gives that language no texts.
    static Catalogue from_json(const std::vector<std::pair<std::string, std::string_view>>& languages);
    // The catalogue built into the program (English, Slovenian, Serbian).
    static const Catalogue& embedded();

    // The key's text in the language. A language without the key, and one the catalogue does not
    // have, get the English text; the pseudo-locale gets the English text as pseudo_text() makes
    // it; a key that English lacks too gets the key itself, so that the gap shows.
    std::string text(std::string_view language, std::string_view key) const;

private:
    using Texts = std::map<std::string, std::string, std::less<>>;
    const std::string* find(std::string_view language, std::string_view key) const;
    std::map<std::string, Texts, std::less<>> languages_;
};

// A translation check's text, as the page's pseudo-locale makes it: "[" + the text + "]" with every
// ASCII letter accented ("Open" gives "[" O-diaeresis thorn e-acute n-tilde "]"), so that a text
// that bypasses the catalogue or is cut off stands out. {placeholders} (a brace, letters, digits or
// underscores, a brace) stay as they are, for the code that fills them in.
std::string pseudo_text(std::string_view english_text);

}  // namespace quorvel::ui_language
