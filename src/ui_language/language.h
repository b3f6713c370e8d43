#pragma once
// The program's interface languages and how a system locale, a stored setting and the plain copy
// beside the database name one. The page and the tray speak the language chosen here.
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::ui_language {

inline constexpr std::string_view english = "en";
// The languages the owner can choose in Settings, and the only ones kept as a choice.
inline constexpr std::array<std::string_view, 3> stored_languages{english, "sl", "sr"};
// A translation check's pseudo-locale: the English texts, bracketed and accented. It comes only
// from the system (Windows' qps-ploc), never from a stored choice.
inline constexpr std::string_view pseudo = "qps";

// The stored language the code is, exactly ("en", "sl", "sr"); nothing for any other text.
std::optional<std::string_view> stored_language(std::string_view code);

// The language a system locale name asks for: Slovenian is "sl", Serbian in either script "sr",
// the pseudo-locale (qps-ploc, qps_PLOC) "qps", anything else, "C" and "POSIX" included, "en".
// Takes Linux names ("sl_SI.UTF-8", "sr_RS@latin") and Windows ones ("sl-SI", "sr-Cyrl-RS").
std::string_view from_locale_name(std::string_view name);

// The stored language a settings value names: a JSON string among the stored languages. The
// settings store keeps JSON text ("\"sl\""); from_setting_text reads that text first.
std::optional<std::string_view> from_setting_value(const nlohmann::json& value);
std::optional<std::string_view> from_setting_text(std::string_view json_text);

// Where the first page's language comes from: the plain copy of the stored choice when there is
// one (the database opens only later, or never while the keyring is locked), else the system.
struct Choice {
    std::string_view code;
    bool from_copy = false;
};
Choice initial_language(std::optional<std::string_view> copy, std::string_view system_locale);

}  // namespace quorvel::ui_language
