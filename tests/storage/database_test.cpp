// The encrypted database: "db_open", "db_exec", DbState and with_connection, on real SQLCipher files keyed
// from a real vault.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "app/commands.h"
#include "db/database.h"
#include "db/db_state.h"
#include "shell_core/dispatch.h"
#include "storage_fixture.h"
#include "support/recording_app.h"

namespace quorvel::db {
namespace {

using nlohmann::json;

class Database : public test::StorageTest {
protected:
    std::expected<void, OpenError> open() { return open_database_in(dir, state); }
    void open_ok() {
        auto opened = open();
        ASSERT_TRUE(opened) << text_of(opened.error());
    }
    std::string open_error() {
        auto opened = open();
        return opened ? std::string("<opened>") : text_of(opened.error());
    }
    std::string exec_error(std::string_view sql) {
        auto done = exec(state, sql);
        return done ? "<changed " + std::to_string(*done) + ">" : done.error();
    }
    // The first column of the first row, as text.
    std::string query(std::string_view sql) {
        auto got = with_connection(state, [&](sqlite::Connection& db) -> std::expected<std::string, std::string> {
            auto st = db.prepare(sql);
            if (!st) return std::unexpected(st.error());
            auto step = st->step();
            if (!step) return std::unexpected(step.error());
            if (*step == sqlite::Statement::Step::Done) return std::string("<no row>");
            auto text = st->column_text(0);
            if (!text) return std::to_string(st->column_int64(0));
            return text->value_or("<null>");
        });
        return got ? *got : "<error " + got.error() + ">";
    }
    std::string last_db_is_new_line() {
        auto lines = test::log_lines_with("DB key db_is_new: ");
        return lines.empty() ? "" : lines.back();
    }

    DbState state;
};

TEST_F(Database, EveryUseBeforeOpeningAnswersDbNotOpened) {
    EXPECT_EQ(exec_error("UPDATE settings SET sett_val = 1"), "DB not opened");
    EXPECT_EQ(std::string(not_opened_text).size(), 13u);
    auto r = with_connection(state, [](sqlite::Connection&) -> std::expected<int, std::string> { return 1; });
    EXPECT_EQ(r.error(), "DB not opened");
}

TEST_F(Database, FirstOpenCreatesTheEncryptedDatabaseWithSchemaAndSettings) {
    open_ok();
    EXPECT_TRUE(std::filesystem::exists(db_file()));
    EXPECT_TRUE(last_db_is_new_line().ends_with("[INFO] DB key db_is_new: true")) << last_db_is_new_line();
    EXPECT_EQ(query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND "
                    "name IN ('meta', 'settings', 'items') ORDER BY rowid)"),
              "meta,settings,items");
    EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query("PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(query("PRAGMA busy_timeout"), "5000");
    EXPECT_EQ(query("PRAGMA temp_store"), "2");  // MEMORY
    EXPECT_EQ(query("PRAGMA cache_size"), "-20000");
    EXPECT_NE(query("PRAGMA cipher_version"), "<no row>");
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name = 'settings'"),
              "CREATE TABLE settings (sett_key TEXT PRIMARY KEY, sett_val TEXT NOT NULL)");
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name = 'items'"),
              "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, created_at INTEGER NOT "
              "NULL)");
    EXPECT_TRUE(std::filesystem::exists(dir / ".local.db-wal"));
}

TEST_F(Database, SecondOpenReplacesTheConnectionAndKeepsTheData) {
    open_ok();
    ASSERT_EQ(exec(state, "INSERT INTO settings (sett_key, sett_val) VALUES ('ui.language', '\"de\"')").value(), 1);
    sqlite::Connection* first = state.connection.get();
    open_ok();
    EXPECT_TRUE(last_db_is_new_line().ends_with("[INFO] DB key db_is_new: false")) << last_db_is_new_line();
    EXPECT_NE(state.connection.get(), first);
    EXPECT_EQ(query("SELECT sett_val FROM settings WHERE sett_key = 'ui.language'"), "\"de\"");
}

TEST_F(Database, PlainSqliteCannotReadTheFile) {
    open_ok();
    ASSERT_EQ(exec(state, "INSERT INTO settings (sett_key, sett_val) VALUES ('visible', 'plaintext-marker')").value(),
              1);
    query("PRAGMA wal_checkpoint(TRUNCATE)");  // everything into the main file
    const std::string bytes = test::read_file(db_file());
    ASSERT_GE(bytes.size(), 1024u);
    EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16)) << "encrypted from the first page";
    EXPECT_EQ(bytes.find("plaintext-marker"), std::string::npos);
    EXPECT_EQ(bytes.find("sett_key"), std::string::npos);

    // Debian's sqlite3 command (plain SQLite) refuses the file.
    const std::string command = "sqlite3 '" + db_file().string() + "' 'SELECT count(*) FROM sqlite_master' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    std::string out;
    while (std::fgets(line, sizeof line, pipe)) out += line;
    int status = ::pclose(pipe);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
}

TEST_F(Database, ExecCountsChangedRowsAndRefusesEverythingElse) {
    open_ok();
    ASSERT_EQ(exec(state, "INSERT INTO settings (sett_key, sett_val) VALUES ('a', '1'), ('b', '2')").value(), 2);
    EXPECT_EQ(exec(state, "UPDATE settings SET sett_val = 'x'").value(), 2);
    EXPECT_EQ(exec_error("SELECT * FROM settings"), "Execute returned results - did you mean to call query?");
    EXPECT_EQ(exec_error("UPDATE settings SET sett_val = 'y'; DELETE FROM settings"), "Multiple statements provided");
    EXPECT_EQ(exec_error("UPDATE settings SET sett_val = ?1"),
              "Wrong number of parameters passed to query. Got 0, needed 1");
    EXPECT_EQ(exec_error("UPDATE settings SET sett_val = ?3"),
              "Wrong number of parameters passed to query. Got 0, needed 3");
    EXPECT_EQ(exec_error("BOGUS"), "near \"BOGUS\": syntax error");
    EXPECT_EQ(exec_error("INSERT INTO settings (sett_key) VALUES ('c')"),
              "NOT NULL constraint failed: settings.sett_val");
    // Nothing of the refused statements ran.
    EXPECT_EQ(query("SELECT group_concat(sett_val) FROM settings"), "x,x");
    // A trailing semicolon, white space or a comment is not a second statement.
    EXPECT_EQ(exec(state, "DELETE FROM settings WHERE sett_key = 'a';  -- done\n").value(), 1);
}

TEST_F(Database, RecreatedVaultFailsAtTheKeyCheckAndLeavesTheStateEmpty) {
    open_ok();
    ASSERT_EQ(exec(state, "INSERT INTO settings (sett_key, sett_val) VALUES ('k', 'v')").value(), 1);
    state.connection.reset();  // as after a restart
    std::filesystem::remove(vault_file());
    const std::string db_before = test::hex(db::crypto::sha256(test::to_bytes(test::read_file(db_file()))));

    // The vault is made anew with a new key, which does not open the old database...
    EXPECT_EQ(open_error(), "sqlite error: file is encrypted or is not a database");
    EXPECT_EQ(state.connection, nullptr);
    EXPECT_TRUE(std::filesystem::exists(vault_file()));
    // ...on this and every later call; the database file is not modified.
    EXPECT_EQ(open_error(), "sqlite error: file is encrypted or is not a database");
    EXPECT_EQ(test::hex(db::crypto::sha256(test::to_bytes(test::read_file(db_file())))), db_before);
}

TEST_F(Database, FailedOpenKeepsThePreviousConnection) {
    open_ok();
    ASSERT_EQ(exec(state, "INSERT INTO settings (sett_key, sett_val) VALUES ('k', 'v')").value(), 1);
    sqlite::Connection* before = state.connection.get();
    ASSERT_TRUE(test::master_entry().remove());  // the vault exists: the master key is refused
    EXPECT_EQ(open_error(), "keystead error: " + std::string(missing_master_key_text));
    EXPECT_EQ(state.connection.get(), before);
    EXPECT_EQ(query("SELECT sett_val FROM settings"), "v");
}

TEST_F(Database, FolderThatCannotBeMadeIsAnIoError) {
    test::write_file(tmp.path() / "file", "x");
    dir = tmp.path() / "file" / "sub";
    EXPECT_EQ(open_error(), "io error: Not a directory");
    EXPECT_TRUE(test::master_entry().get_secret().error().no_entry()) << "no key made before the folder exists";
}

TEST_F(Database, PoisonedLockRefusesEveryone) {
    open_ok();
    EXPECT_THROW(
        with_connection(
            state, [](sqlite::Connection&) -> std::expected<int, std::string> { throw std::runtime_error("boom"); }),
        std::runtime_error);
    EXPECT_TRUE(state.poisoned);
    EXPECT_EQ(exec_error("DELETE FROM settings"), "DB mutex poisoned");
    EXPECT_EQ(std::string(poisoned_text), "DB mutex poisoned");
    EXPECT_EQ(open_error(), "DB mutex poisoned");
}

TEST_F(Database, TwoFirstOpensAtOnceShareOneMasterKeyAndOneVault) {
    // The program's own open (runtime) and a page's "db_open" (event loop) may meet.
    DbState other;
    std::expected<void, OpenError> a, b;
    std::thread t1([&] { a = open_database_in(dir, state); });
    std::thread t2([&] { b = open_database_in(dir, other); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a) << text_of(a.error());
    ASSERT_TRUE(b) << text_of(b.error());
    // Both connections read the same database with the same key.
    ASSERT_EQ(exec(state, "INSERT INTO settings (sett_key, sett_val) VALUES ('k', 'v')").value(), 1);
    auto seen = with_connection(other, [](sqlite::Connection& db) -> std::expected<std::string, std::string> {
        auto st = db.prepare("SELECT sett_val FROM settings WHERE sett_key = 'k'");
        if (!st) return std::unexpected(st.error());
        if (auto step = st->step(); !step) return std::unexpected(step.error());
        return st->column_text(0).value().value_or("<null>");
    });
    EXPECT_EQ(seen.value_or("<error " + seen.error() + ">"), "v");
    state.connection.reset();
    other.connection.reset();
    EXPECT_EQ(open_error(), "<opened>") << "the vault matches the master key in the store";
}

// ---------------------------------------------------------------- through the command table

class DatabaseCommands : public test::StorageTest {
protected:
    DatabaseCommands() { app.states().manage<DbState>(); }
    CommandResult call(std::string_view name, const json& args = json::object()) {
        CommandResult result = std::unexpected(std::string("no reply"));
        dispatch(app, command_table(), name, args, [&](CommandResult r) { result = std::move(r); });
        return result;
    }
    test::RecordingApp app{tmp.path()};
};

TEST_F(DatabaseCommands, DbOpenAndDbExecAnswerAsThePageSeesThem) {
    EXPECT_EQ(call("db_exec", {{"sql", "DELETE FROM settings"}}).error(), "DB not opened");
    auto opened = call("db_open");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, json(nullptr));
    EXPECT_TRUE(std::filesystem::exists(*app.app_local_data_dir() / ".local.db"));
    EXPECT_EQ(call("db_exec", {{"sql", "INSERT INTO settings VALUES ('a', '1')"}}).value(), json(1));
    EXPECT_EQ(call("db_exec", {{"sql", "SELECT 1"}}).error(), "Execute returned results - did you mean to call query?");
    EXPECT_FALSE(call("db_exec", json::object()));  // the argument is checked before the body runs
}

TEST_F(DatabaseCommands, DbOpenReportsTheShellsFolderErrorAsIs) {
    app.dir_error = "could not resolve the home directory (HOME is not set)";
    EXPECT_EQ(call("db_open").error(), "could not resolve the home directory (HOME is not set)");
}

}  // namespace
}  // namespace quorvel::db
