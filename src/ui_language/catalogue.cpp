#include "ui_language/catalogue.h"

#include <array>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "ui_language/language.h"

// Written at build time from ui/src/i18n/locales/<language>.json (cmake/embed_bytes.cmake).
extern const unsigned char quorvel_locale_en[];
extern const std::size_t quorvel_locale_en_size;
extern const unsigned char quorvel_locale_sl[];
extern const std::size_t quorvel_locale_sl_size;
extern const unsigned char quorvel_locale_sr[];
extern const std::size_t quorvel_locale_sr_size;

namespace quorvel::ui_language {
namespace {

std::string_view bytes_text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// One accented letter per ASCII letter, A to Z then a to z, as UTF-8 bytes (a compiler may read
// the source in another code page). The page makes its pseudo-locale with the same letters
// (ui/scripts/catalogue.mjs), so the tray and the page show the same text: A becomes A with a
// ring, a becomes a with an acute, O and o get a diaeresis, P and p become thorn, and so on.
constexpr std::array<std::string_view, 52> accented{
    "\xC3\x85", "\xC6\x81",     "\xC3\x87", "\xC3\x90", "\xC3\x89",     "\xC6\x91",     "\xC4\x9C", "\xC4\xA4",
    "\xC3\x8E", "\xC4\xB4",     "\xC4\xB6", "\xC4\xBB", "\xE1\xB9\x80", "\xC3\x91",     "\xC3\x96", "\xC3\x9E",
    "\xC7\xAA", "\xC5\x94",     "\xC5\xA0", "\xC5\xA2", "\xC3\x9B",     "\xE1\xB9\xBC", "\xC5\xB4", "\xE1\xBA\x8A",
    "\xC3\x9D", "\xC5\xBD",     "\xC3\xA1", "\xC6\x80", "\xC3\xA7",     "\xC3\xB0",     "\xC3\xA9", "\xC6\x92",
    "\xC4\x9D", "\xC4\xA5",     "\xC3\xAE", "\xC4\xB5", "\xC4\xB7",     "\xC4\xBC",     "\xC9\xB1", "\xC3\xB1",
    "\xC3\xB6", "\xC3\xBE",     "\xC7\xAB", "\xC5\x95", "\xC5\xA1",     "\xC5\xA3",     "\xC3\xBB", "\xE1\xB9\xBD",
    "\xC5\xB5", "\xE1\xBA\x8B", "\xC3\xBD", "\xC5\xBE",
};

bool is_word_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the {placeholder} at the start of text (a brace, word characters, a brace), or 0.
std::size_t placeholder_length(std::string_view text) {
    if (!text.starts_with('{')) return 0;
    std::size_t end = 1;
    while (end < text.size() && is_word_character(text[end])) ++end;
    return end > 1 && end < text.size() && text[end] == '}' ? end + 1 : 0;
}

}  // namespace

Catalogue Catalogue::from_json(const std::vector<std::pair<std::string, std::string_view>>& languages) {
    Catalogue catalogue;
    for (const auto& [language, json_text] : languages) {
        Texts& texts = catalogue.languages_[language];
        const nlohmann::json parsed = nlohmann::json::parse(json_text, nullptr, false);
        if (!parsed.is_object()) continue;
        for (const auto& [key, value] : parsed.items())
            if (value.is_string()) texts.emplace(key, value.get<std::string>());
    }
    return catalogue;
}

const Catalogue& Catalogue::embedded() {
    static const Catalogue catalogue = from_json({
        {"en", bytes_text(quorvel_locale_en, quorvel_locale_en_size)},
        {"sl", bytes_text(quorvel_locale_sl, quorvel_locale_sl_size)},
        {"sr", bytes_text(quorvel_locale_sr, quorvel_locale_sr_size)},
    });
    return catalogue;
}

const std::string* Catalogue::find(std::string_view language, std::string_view key) const {
    const auto texts = languages_.find(language);
    if (texts == languages_.end()) return nullptr;
    const auto found = texts->second.find(key);
    return found == texts->second.end() ? nullptr : &found->second;
}

std::string Catalogue::text(std::string_view language, std::string_view key) const {
    if (language != pseudo) {
        if (const std::string* own = find(language, key)) return *own;
    }
    const std::string* fallback = find(english, key);
    if (!fallback) return std::string(key);
    return language == pseudo ? pseudo_text(*fallback) : *fallback;
}

std::string pseudo_text(std::string_view english_text) {
    std::string out = "[";
    for (std::size_t i = 0; i < english_text.size(); ++i) {
        if (const std::size_t kept = placeholder_length(english_text.substr(i))) {
            out += english_text.substr(i, kept);
            i += kept - 1;
            continue;
        }
        const char c = english_text[i];
        if (c >= 'A' && c <= 'Z') out += accented[static_cast<std::size_t>(c - 'A')];
        else if (c >= 'a' && c <= 'z') out += accented[26 + static_cast<std::size_t>(c - 'a')];
        else out += c;
    }
    return out + "]";
}

}  // namespace quorvel::ui_language
