#include "settings/settings.h"

namespace quorvel::settings {
namespace {

constexpr std::string_view read_sql = "SELECT sett_val FROM settings WHERE sett_key = ?1";
// SQLCipher 3.4 carries SQLite 3.15, which has no "ON CONFLICT ... DO UPDATE" (3.24). On this
// two-column table without triggers or foreign keys, replacing the row has the same effect:
// one row per key holding the new value, on every engine version.
constexpr std::string_view write_sql = "INSERT OR REPLACE INTO settings (sett_key, sett_val) VALUES (?1, ?2)";

}  // namespace

std::expected<std::optional<std::string>, std::string> read(db::sqlite::Connection& db, std::string_view key) {
    auto statement = db.prepare(read_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, key); !bound) return std::unexpected(bound.error());
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (*step == db::sqlite::Statement::Step::Done) return std::optional<std::string>{};
    return statement->column_text(0);
}

std::expected<void, std::string> write(db::sqlite::Connection& db, std::string_view key, std::string_view value) {
    auto statement = db.prepare(write_sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, key); !bound) return std::unexpected(bound.error());
    if (auto bound = statement->bind_text(2, value); !bound) return std::unexpected(bound.error());
    for (;;) {
        auto step = statement->step();
        if (!step) return std::unexpected(step.error());
        if (*step == db::sqlite::Statement::Step::Done) return {};
    }
}

std::expected<std::optional<std::string>, std::string> get(db::DbState& state, std::string_view key) {
    return db::with_connection(state, [&](db::sqlite::Connection& db) { return read(db, key); });
}

std::expected<void, std::string> set(db::DbState& state, std::string_view key, std::string_view value) {
    return db::with_connection(state, [&](db::sqlite::Connection& db) { return write(db, key, value); });
}

std::expected<void, std::string> set_json(db::DbState& state, std::string_view key, const nlohmann::json& value) {
    return set(state, key, compact_json(value));
}

std::string compact_json(const nlohmann::json& value) {
    // Values arrive parsed from the page, so their strings are valid UTF-8; replacing is only a
    // guard against a throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel::settings
