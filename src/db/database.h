#pragma once
// The encrypted settings database: "db_open" and "db_exec".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "db/db_error.h"
#include "db/db_state.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::db {

// The shell's error text when the local data directory cannot be resolved, "DB mutex poisoned"
// when the finished connection cannot be installed; a DbError otherwise.
using OpenError = std::variant<std::string, DbError>;
std::string text_of(const OpenError& error);
// Whether the failure may pass without anyone changing the files or the credential: the
// credential store was locked or out of reach.
bool can_pass(const OpenError& error);

// "db_open": vault work first (without the lock), then a new keyed and configured connection,
// installed into DbState in place of any previous one. On failure DbState keeps what it held.
std::expected<void, OpenError> open_database(AppHandle& app);
// The same steps on an explicit folder and state (what open_database runs after resolving the
// folder through the shell).
std::expected<void, OpenError> open_database_in(const std::filesystem::path& local_dir, DbState& state);

// Opens the database file with the key (version-4 cipher settings) and runs the key check. A
// SQLCipher 4 library that meets a SQLCipher 3 file this key opens migrates the file first
// (db/cipher_format.h). Failures are the engine's message texts.
std::expected<sqlite::Connection, std::string> open_keyed(const std::filesystem::path& file,
                                                          std::span<const std::uint8_t> key);

// open_keyed, then the connection settings and the schema, and from then on the limits that
// "db_exec" relies on (sqlite::Connection::keep_to_this_database): the connection "db_open"
// installs.
std::expected<sqlite::Connection, std::string> open_for_use(const std::filesystem::path& file,
                                                            std::span<const std::uint8_t> key);

// "db_exec": one statement without parameters that returns no rows; the number of rows it
// changed. Failures are the engine's text without prefix, or the fixed texts of DbError.
std::expected<std::int64_t, std::string> exec(DbState& state, std::string_view sql);

// The schema and connection settings, applied in this order on every open.
inline constexpr std::string_view connection_settings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000; "
    "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -20000;";
inline constexpr std::string_view schema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings (sett_key TEXT PRIMARY KEY, sett_val TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "created_at INTEGER NOT NULL);";

}  // namespace quorvel::db
