#pragma once
// The settings store: dotted keys with JSON text values in the `settings` table of
// the encrypted database. The store never checks that a value is valid JSON.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/db_state.h"

namespace quorvel::settings {

inline constexpr std::string_view language_key = "ui.language";
inline constexpr std::string_view auto_start_key = "app.auto_start";

// "settings_get": the stored text, or nothing when the key has no row.
std::expected<std::optional<std::string>, std::string> get(db::DbState& state, std::string_view key);
// "settings_set": inserts the row or replaces its value.
std::expected<void, std::string> set(db::DbState& state, std::string_view key, std::string_view value);
// "settings_set_json": the value as compact JSON text, stored as set() does.
std::expected<void, std::string> set_json(db::DbState& state, std::string_view key, const nlohmann::json& value);

// The two statements on a connection whose lock the caller holds (start with login uses them too).
std::expected<std::optional<std::string>, std::string> read(db::sqlite::Connection& db, std::string_view key);
std::expected<void, std::string> write(db::sqlite::Connection& db, std::string_view key, std::string_view value);

// Compact JSON: no white space between tokens, strings escaped as JSON requires.
std::string compact_json(const nlohmann::json& value);

}  // namespace quorvel::settings
