#include "db/database.h"

#include <mutex>
#include <system_error>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "db/cipher_format.h"
#include "db/key_vault.h"
#include "db/vault.h"

namespace quorvel::db {

std::string text_of(const OpenError& error) {
    if (const auto* text = std::get_if<std::string>(&error)) return *text;
    return std::get<DbError>(error).text();
}

bool can_pass(const OpenError& error) {
    const auto* db_error = std::get_if<DbError>(&error);
    return db_error && db_error->store_unavailable;
}

namespace {

// How a key check failed: the engine's result code and the library's cipher_version answer.
struct CheckFailure {
    int result_code = 0;
    std::string cipher_version;
};

// Opens the file with the key and runs the key check; with a wrong key (or a file of another
// cipher format) the first read of the schema fails.
std::expected<sqlite::Connection, std::string> open_and_check(const std::filesystem::path& file,
                                                              std::span<const std::uint8_t> key, int compatibility,
                                                              CheckFailure* failure = nullptr) {
    auto connection = sqlite::Connection::open(file);
    if (!connection) return std::unexpected(connection.error());
    if (auto keyed = connection->key(key, compatibility); !keyed) return std::unexpected(keyed.error());
    auto check = connection->prepare("SELECT count(*) FROM sqlite_master");
    auto row =
        check ? check->step() : std::expected<sqlite::Statement::Step, std::string>(std::unexpected(check.error()));
    if (!row) {
        if (failure) *failure = {connection->last_error_code(), connection->cipher_version()};
        return std::unexpected(row.error());
    }
    return std::move(*connection);
}

}  // namespace

std::expected<sqlite::Connection, std::string> open_keyed(const std::filesystem::path& file,
                                                          std::span<const std::uint8_t> key) {
    CheckFailure failure;
    auto current = open_and_check(file, key, 4, &failure);
    if (current) return current;
    if (cipher_format::after_failed_key_check(cipher_format::library_major(failure.cipher_version),
                                              failure.result_code) != cipher_format::Next::try_version3)
        return current;
    if (!open_and_check(file, key, 3)) return current;  // a wrong key, not an older format

    {
        auto migrating = sqlite::Connection::open(file);
        if (!migrating) return std::unexpected(migrating.error());
        if (auto keyed = migrating->key(key, 4); !keyed) return std::unexpected(keyed.error());
        if (auto migrated = migrating->migrate_cipher_format(); !migrated)
            return std::unexpected("the database is in the SQLCipher 3 format and could not be migrated to " +
                                   failure.cipher_version + ": " + migrated.error());
    }
    app_log::write(LogLevel::Info,
                   "DB migrated from the SQLCipher 3 format to the format of SQLCipher " + failure.cipher_version);
    return open_and_check(file, key, 4);
}

std::expected<sqlite::Connection, std::string> open_for_use(const std::filesystem::path& file,
                                                            std::span<const std::uint8_t> key) {
    auto connection = open_keyed(file, key);
    if (!connection) return connection;
    if (auto set = connection->exec_batch(connection_settings); !set) return std::unexpected(set.error());
    if (auto made = connection->exec_batch(schema); !made) return std::unexpected(made.error());
    // "db_exec" runs whatever the page sends: from here on no statement may copy the data to
    // another file, attach one, read or change the key, or rewrite the stored schema.
    if (auto limited = connection->keep_to_this_database(); !limited) return std::unexpected(limited.error());
    return connection;
}

std::expected<void, OpenError> open_database(AppHandle& app) {
    auto dir = app.app_local_data_dir();
    if (!dir) return std::unexpected(OpenError(dir.error()));
    return open_database_in(*dir, app.state<DbState>());
}

std::expected<void, OpenError> open_database_in(const std::filesystem::path& local_dir, DbState& state) {
    auto fail = [](DbError error) { return std::unexpected(OpenError(std::move(error))); };
    // The program's own open runs on the runtime while a "db_open" from the page runs on the
    // event loop. Two first opens side by side could each make a master key and the second would
    // overwrite the first, leaving a vault nobody can read: one open at a time. DbState's lock is
    // still taken only to install the connection.
    static std::mutex one_open_at_a_time;
    std::lock_guard serial(one_open_at_a_time);
    std::error_code ec;
    std::filesystem::create_directories(local_dir, ec);
    if (ec) return fail(DbError::io(ec.message()));

    auto master = load_or_create_master_key(local_dir);
    if (!master) return fail(DbError::vault(master.error().text, master.error().store_unavailable));
    const std::filesystem::path db_path = local_dir / database_file_name;
    const bool vault_exists = path_exists(local_dir / vault::file_name);
    const bool db_exists = path_exists(db_path);
    auto db_key = load_or_create_database_key(local_dir, *master, vault_exists, db_exists);
    if (!db_key) return fail(db_key.error());

    const bool db_is_new = !path_exists(db_path);
    app_log::write(LogLevel::Info, std::string("DB key db_is_new: ") + (db_is_new ? "true" : "false"));

    auto connection = open_for_use(db_path, *db_key);
    if (!connection) return fail(DbError::sqlite(connection.error()));

    auto installed = with_lock(state, [&](sqlite::Connection*) -> std::expected<void, std::string> {
        state.connection = std::make_unique<sqlite::Connection>(std::move(*connection));
        return {};
    });
    // Only a poisoned lock refuses; the connection we made is closed then.
    if (!installed) return std::unexpected(OpenError(installed.error()));
    return {};
}

std::expected<std::int64_t, std::string> exec(DbState& state, std::string_view sql) {
    return with_connection(state, [&](sqlite::Connection& db) -> std::expected<std::int64_t, std::string> {
        auto statement = db.prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        if (int needed = statement->parameter_count(); needed != 0)
            return std::unexpected("Wrong number of parameters passed to query. Got 0, needed " +
                                   std::to_string(needed));
        auto step = statement->step();
        if (!step) return std::unexpected(step.error());
        if (*step == sqlite::Statement::Step::Row)
            return std::unexpected(std::string("Execute returned results - did you mean to call query?"));
        return db.changes();
    });
}

}  // namespace quorvel::db
