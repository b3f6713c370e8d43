/*
 * Reduces locale names, settings values and the plain copy's text to the program's language codes.
 * Stored choices pass through stored_language, which accepts exact codes only, while
 * from_locale_name is lenient and falls back to English. The codes returned are views of
 * constants, so they stay valid after the caller's text is gone.
 */
#include "ui_language/language.h"

#include <algorithm>
#include <string>

namespace quorvel::ui_language {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

std::optional<std::string_view> stored_language(std::string_view code) {
    // Returns the constant, not the caller's view, whose text may be short-lived.
    for (std::string_view known : stored_languages)
        if (code == known) return known;
    return std::nullopt;
}

std::string_view from_locale_name(std::string_view name) {
    // Linux names carry a code set and a modifier after the territory ("sr_RS.UTF-8@latin"); the
    // script that a Serbian name may carry changes nothing here: the page has one Serbian.
    name = name.substr(0, name.find_first_of(".@"));
    const std::string lower = ascii_lower(name);
    // Tested on the whole name: the cut below would leave "qps", which matches neither language
    // and would end as English.
    if (lower == "qps-ploc" || lower == "qps_ploc") return pseudo;
    const std::string_view language = std::string_view(lower).substr(0, lower.find_first_of("-_"));
    if (language == "sl") return stored_languages[1];
    if (language == "sr") return stored_languages[2];
    return english;
}

std::optional<std::string_view> from_setting_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return stored_language(value.get_ref<const std::string&>());
}

std::optional<std::string_view> from_setting_text(std::string_view json_text) {
    // The false turns parse exceptions off; malformed text, such as sl without quotes, comes back
    // as a discarded value.
    const nlohmann::json value = nlohmann::json::parse(json_text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return from_setting_value(value);
}

Choice initial_language(std::optional<std::string_view> copy, std::string_view system_locale) {
    if (copy) {
        // A copy that names no stored language counts as no copy, and the system locale decides.
        if (auto code = stored_language(*copy)) return {*code, true};
    }
    return {from_locale_name(system_locale), false};
}

}  // namespace quorvel::ui_language
