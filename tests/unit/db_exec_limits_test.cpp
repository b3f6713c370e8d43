/*
 * Runs SQL through exec against a keyed settings database on disk and checks which statements are
 * refused, which still run, and what the file holds afterwards. The fixture gives a test its own
 * database with two rows in settings, and several tests read one of them back to show that refused
 * statements wrote nothing. Refusals are matched by a fragment of the error text, so the wording
 * of those messages is part of what is tested. All access goes through the connection inside a
 * DbState, which has to be opened before anything else is called.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "db/database.h"
#include "db/db_state.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace quorvel::db {
namespace {

namespace fs = std::filesystem;

// Every open in these tests must use the same key, or a file written by one connection could not
// be read by the next.
std::array<std::uint8_t, 32> test_key() {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x5a);
    return key;
}

// The database file opened as "db_open" opens it, installed into the state in place of any
// previous connection: what a restart of the program does.
std::expected<void, std::string> open(const fs::path& file, DbState& state) {
    // The old connection goes first, so the new one reads the file as it is on disk and shares no
    // cached schema or lock with it. If opening then fails, the state is left without a
    // connection, which is why callers stop on an error.
    state.connection.reset();
    auto connection = open_for_use(file, test_key());
    if (!connection) return std::unexpected(connection.error());
    state.connection = std::make_unique<sqlite::Connection>(std::move(*connection));
    return {};
}

// A keyed settings database set up as "db_open" leaves it, with two settings, so that every
// statement the page may send meets the same connection the program uses.
void open_with_two_settings(const fs::path& file, DbState& state) {
    // ASSERT_TRUE returns from this helper only. When SetUp calls it, gtest notices the fatal
    // failure and skips the test body.
    auto opened = open(file, state);
    ASSERT_TRUE(opened) << opened.error();
    // Values are JSON text, so a string keeps its own double quotes: the row holds "de" with the
    // quotes, and the tests compare against that form. The INSERT names no columns and so relies
    // on settings having exactly these two, in this order.
    auto seeded = state.connection->exec_batch(
        "INSERT INTO settings VALUES ('ui.language', '\"de\"'), ('app.auto_start', 'true');");
    ASSERT_TRUE(seeded) << seeded.error();
}

// What "settings_get" answers for the key, as one text.
std::string stored(DbState& state, std::string_view key) {
    // An error, a missing setting and a value all become one string, so a single EXPECT_EQ can
    // tell them apart and print which one came back.
    auto value = settings::get(state, key);
    if (!value) return "<error " + value.error() + ">";
    return value->value_or("<none>");
}

class DbExecLimits : public ::testing::Test {
protected:
    void SetUp() override { open_with_two_settings(tmp / ".local.db", state); }

    // Members are destroyed in reverse order, so the connection in state closes before tmp goes
    // away. Keep tmp declared first.
    test::TempDir tmp;
    DbState state;
};

TEST_F(DbExecLimits, StatementsReachingPastTheDatabaseOrItsKeyAreRefused) {
    // Nothing may ever be created at this path. An ATTACH and an export that both got through
    // would leave a readable copy of the settings here, so the test also looks on the disk and not
    // just at the errors.
    const std::string plain = (tmp / "plain.db").string();
    struct Case {
        std::string sql;
        const char* says;
    };
    const Case cases[] = {
        {"ATTACH DATABASE '" + plain + "' AS plain KEY ''", "may not attach or detach databases"},
        {"ATTACH '" + plain + "' AS plain", "may not attach or detach databases"},
        {"DETACH DATABASE plain", "may not attach or detach databases"},
        {"SELECT sqlcipher_export('plain')", "may not call sqlcipher_export()"},
        {"UPDATE settings SET sett_val = sqlcipher_export('plain')", "may not call sqlcipher_export()"},
        {"PRAGMA rekey = 'x'", "PRAGMA rekey"},
        {"PRAGMA key = 'x'", "PRAGMA key"},
        {"PRAGMA main.rekey = \"x'00'\"", "PRAGMA rekey"},
        {"PRAGMA hexrekey = '00'", "PRAGMA hexrekey"},
        {"PRAGMA cipher_plaintext_header_size = 32", "PRAGMA cipher_plaintext_header_size"},
        {"PRAGMA Cipher_Page_Size = 4096", "PRAGMA cipher_page_size"},
        {"SELECT load_extension('/tmp/x.so')", "may not call load_extension()"},
        {"SELECT readfile('/etc/passwd')", "no such function: readfile"},  // the sqlite3 tool's, not this library's
    };
    for (const Case& c : cases) {
        auto result = exec(state, c.sql);
        // This must be an ASSERT, because the next line reads error(), which is valid only when
        // there is no value.
        ASSERT_FALSE(result) << c.sql;
        EXPECT_NE(result.error().find(c.says), std::string::npos) << c.sql << ": " << result.error();
    }
    EXPECT_FALSE(fs::exists(plain));
    // Reading which library encrypts the file stays allowed.
    EXPECT_TRUE(state.connection->prepare("PRAGMA cipher_version"));
    // The key is as it was: the settings still read back.
    auto still = exec(state, "UPDATE settings SET sett_val = sett_val");
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, 2);
}

// The cases share one database and their order matters. DELETE FROM items reports 1 because the
// INSERT before it left exactly one row, and the trigger needs the notes table created just above
// it.
TEST_F(DbExecLimits, OrdinaryStatementsStillRun) {
    // The count is the engine's changed rows of the last INSERT, UPDATE or DELETE.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"UPDATE settings SET sett_val = '\"en\"' WHERE sett_key = 'ui.language'", 1},
        {"INSERT INTO items (name, created_at) VALUES ('x', 1)", 1},
        {"DELETE FROM items", 1},
        {"CREATE TABLE IF NOT EXISTS notes (t TEXT)", -1},
        {"CREATE TRIGGER IF NOT EXISTS t AFTER INSERT ON notes BEGIN DELETE FROM notes; END", -1},
        {"DROP TRIGGER t", -1},
        {"DROP TABLE notes", -1},
        {"PRAGMA user_version = 3", -1},
        {"PRAGMA synchronous = NORMAL", -1},
        {"INSERT OR REPLACE INTO settings (sett_key, sett_val) VALUES ('ui.language', lower('\"DE\"'))", 1},
    };
    // The INSERT OR REPLACE case meets an existing ui.language row. SQLite does not count the row
    // it removes to resolve the conflict, so the expected count is 1 and not 2.
    for (const auto& [sql, changed] : cases) {
        auto result = exec(state, sql);
        ASSERT_TRUE(result) << sql << ": " << result.error();
        if (changed >= 0) {  // -1: no rows are changed, so no count to check
            EXPECT_EQ(*result, changed) << sql;
        }
    }
}

TEST_F(DbExecLimits, StatementsOutsideTheAllowListsOrOnTheSchemaTableAreRefused) {
    struct Case {
        std::string sql;
        const char* says;
    };
    const Case cases[] = {
        {"PRAGMA writable_schema = ON", "may not use PRAGMA writable_schema"},
        {"PRAGMA Writable_Schema", "may not use PRAGMA writable_schema"},
        {"PRAGMA schema_version = 7", "may not use PRAGMA schema_version"},
        {"PRAGMA schema_version", "may not use PRAGMA schema_version"},
        {"PRAGMA temp_store = FILE", "may only read PRAGMA temp_store"},
        {"PRAGMA main.temp_store = 1", "may only read PRAGMA temp_store"},
        {"PRAGMA temp_store_directory = '/tmp'", "may not use PRAGMA temp_store_directory"},
        {"PRAGMA journal_mode = OFF", "may only read PRAGMA journal_mode"},
        {"PRAGMA synchronous = OFF", "may set PRAGMA synchronous only to NORMAL, FULL or EXTRA"},
        {"PRAGMA main.synchronous = 0", "may set PRAGMA synchronous only to NORMAL, FULL or EXTRA"},
        {"PRAGMA secure_delete = OFF", "may not use PRAGMA secure_delete"},
        {"INSERT INTO sqlite_master VALUES ('table', 'x', 'x', 0, 'CREATE TABLE x (')",
         "may not write to sqlite_master"},
        // With writable_schema off the engine refuses these itself, before it asks the authorizer.
        {"UPDATE main.sqlite_master SET sql = 'CREATE TABLE settings (' WHERE name = 'settings'", "sqlite_master"},
        {"DELETE FROM sqlite_master WHERE name = 'items'", "sqlite_master"},
        {"INSERT INTO sqlite_temp_master VALUES ('table', 'x', 'x', 0, 'CREATE TABLE x (a)')",
         "may not write to sqlite_temp_master"},
        {"UPDATE sqlite_schema SET sql = sql", ""},  // no such name before SQLite 3.33: refused either way
        {"UPDATE settings SET sett_val = hex(fts3_tokenizer('simple'))", "may not call fts3_tokenizer()"},
        {"UPDATE settings SET sett_val = randomblob(16)", "may not call randomblob()"},
        {"UPDATE settings SET sett_val = zeroblob(1000000000)", "may not call zeroblob()"},
        {"UPDATE settings SET sett_val = sqlite_compileoption_get(0)", "may not call sqlite_compileoption_get()"},
        {"INSERT INTO items (name, created_at) VALUES ('x', random())", "may not call random()"},
        {"CREATE INDEX odd ON items (hex(randomblob(name)))", "may not call randomblob()"},
    };
    for (const Case& c : cases) {
        auto result = exec(state, c.sql);
        // EXPECT lets the loop carry on, so one run reports every statement that got through. That
        // is why error() has to be guarded by the check below.
        EXPECT_FALSE(result) << c.sql;
        if (!result) {
            EXPECT_NE(result.error().find(c.says), std::string::npos) << c.sql << ": " << result.error();
        }
    }
    // Several of the refused UPDATEs have no WHERE and would have overwritten every row, so an
    // unchanged language shows that none of them wrote anything.
    EXPECT_EQ(stored(state, settings::language_key), "\"de\"");
}

// A restart opens the file again with its stored schema: whatever a statement tried on that
// schema, the settings come back as they were and an ordinary insert runs nothing of its own.
TEST_F(DbExecLimits, TheStoredSchemaCannotBeTurnedAgainstTheProgram) {
    // A case is a sequence of steps on its own file, and a refused step does not end it: the later
    // steps still run, as they would for a caller that ignores the error.
    struct Step {
        std::string sql;
        std::string refusal;  // empty: the statement may run
    };
    struct Case {
        std::string why;
        std::vector<Step> steps;
    };
    // The column text ends up inside a quoted SQL string, so its own single quotes must be doubled
    // by the caller: ''simple'' arrives in the schema text as 'simple'.
    auto rewrite_settings = [](std::string_view value_column) {
        return "UPDATE sqlite_master SET sql = 'CREATE TABLE settings (sett_key TEXT PRIMARY KEY, sett_val " +
               std::string(value_column) + ")' WHERE name = 'settings'";
    };
    // In the last two cases CREATE TABLE is allowed, because a default expression is only stored
    // at that point. The INSERT that leaves out v needs the default, so the function is refused
    // there. The table therefore stays empty, and the final copy into settings succeeds with zero
    // rows.
    const Case cases[] = {
        {"a stored default that reads a pointer out of the library",
         {{"PRAGMA writable_schema = ON", "may not use PRAGMA writable_schema"},
          {rewrite_settings("TEXT NOT NULL DEFAULT (hex(fts3_tokenizer(''simple'')))"), "sqlite_master"}}},
        {"a stored default that exports the database",
         {{"PRAGMA writable_schema = 1", "may not use PRAGMA writable_schema"},
          {rewrite_settings("TEXT NOT NULL DEFAULT (sqlcipher_export(''main''))"), "sqlite_master"}}},
        {"a stored schema the engine cannot read back",
         {{"PRAGMA writable_schema = 1", "may not use PRAGMA writable_schema"},
          {"UPDATE sqlite_master SET sql = 'CREATE TABLE settings (' WHERE name = 'settings'", "sqlite_master"}}},
        {"a new table whose default reads a pointer out of the library",
         {{"CREATE TABLE leak (k TEXT, v TEXT DEFAULT (hex(fts3_tokenizer('simple'))))", ""},
          {"INSERT INTO leak (k) VALUES ('probe')", "may not call fts3_tokenizer()"},
          {"INSERT INTO settings SELECT k, v FROM leak", ""}}},
        {"a new table whose default exports the database",
         {{"CREATE TABLE export (k TEXT, v TEXT DEFAULT (sqlcipher_export('main')))", ""},
          {"INSERT INTO export (k) VALUES ('probe')", "may not call sqlcipher_export()"},
          {"INSERT INTO settings SELECT k, v FROM export", ""}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter is raised before use, giving case1, case2 and so on, so no case sees a
        // schema left behind by another.
        const fs::path file = tmp / ("case" + std::to_string(++n)) / ".local.db";
        fs::create_directories(file.parent_path());
        DbState db;
        open_with_two_settings(file, db);
        for (const Step& step : c.steps) {
            auto result = exec(db, step.sql);
            if (step.refusal.empty()) {
                EXPECT_TRUE(result) << c.why << ": " << step.sql << ": " << result.error();
            } else {
                EXPECT_FALSE(result) << c.why << ": " << step.sql;
                if (!result) {
                    EXPECT_NE(result.error().find(step.refusal), std::string::npos) << c.why << ": " << result.error();
                }
            }
        }

        // The running connection may still work from the schema it has already parsed. Only a
        // fresh one has to parse what is stored, so a damaged or altered definition would show up
        // here.
        auto reopened = open(file, db);
        EXPECT_TRUE(reopened) << c.why << ": " << reopened.error();
        // Without a connection there is nothing left to query, so the test moves on to the next
        // case.
        if (!reopened) continue;
        EXPECT_EQ(stored(db, settings::language_key), "\"de\"") << c.why;
        // Leaves the value to the table's default: there is none, so no row.
        (void)exec(db, "INSERT INTO settings (sett_key) VALUES ('probe')");
        // The insert's own result is dropped, because what counts is whether a row exists. The key
        // is also the one the leak and export cases try to copy in, so this read covers both ways
        // a planted value could arrive.
        EXPECT_EQ(stored(db, "probe"), "<none>") << c.why;
    }
}

// The order matters here too: items is renamed to things and back before the index and the view
// refer to it, and each object is created before it is used and dropped.
TEST_F(DbExecLimits, AllowListedFunctionsPragmasAndSchemaChangesStillRun) {
    const char* const cases[] = {
        "SELECT length(sett_val), lower(sett_key), upper(sett_key), substr(sett_val, 2), trim(' x '), "
        "replace(sett_key, '.', '/'), instr(sett_key, '.'), printf('%d', 3), hex(sett_key), quote(sett_val), "
        "coalesce(NULL, 1), ifnull(NULL, 2), nullif(1, 2), abs(-1), round(1.5), typeof(sett_val) FROM settings "
        "WHERE sett_key LIKE 'ui.%' OR sett_key GLOB 'app.*'",
        "SELECT count(*), max(sett_key), min(sett_key), sum(length(sett_val)), total(1), avg(1), "
        "group_concat(sett_key), max(1, 2) FROM settings",
        "SELECT datetime('now'), date('now'), time('now'), julianday('now'), strftime('%s', 'now')",
        "INSERT INTO items (name, created_at) VALUES ('x', CAST(strftime('%s', 'now') AS INTEGER))",
        "UPDATE items SET name = 'y' WHERE id = last_insert_rowid()",
        "PRAGMA table_info(settings)",
        "PRAGMA main.index_list('settings')",
        "PRAGMA foreign_key_list(items)",
        "PRAGMA integrity_check",
        "PRAGMA quick_check(1)",
        "PRAGMA user_version",
        "PRAGMA user_version = 4",
        "PRAGMA synchronous",
        "PRAGMA synchronous = FULL",
        "PRAGMA synchronous = normal",
        "PRAGMA journal_mode",
        "PRAGMA temp_store",
        "PRAGMA wal_checkpoint(TRUNCATE)",
        "PRAGMA cipher_version",
        // The engine writes the schema table for these itself, and ALTER TABLE calls its own
        // rewriting functions.
        "ALTER TABLE items RENAME TO things",
        "ALTER TABLE things ADD COLUMN note TEXT DEFAULT 'x'",
        "ALTER TABLE things RENAME TO items",
        "CREATE INDEX by_name ON items (lower(name))",
        "DROP INDEX by_name",
        "CREATE VIEW named AS SELECT upper(name) FROM items",
        "SELECT * FROM named",
        "DROP VIEW named",
        "CREATE TEMP TABLE scratch (a)",
        "DROP TABLE scratch",
        "CREATE VIRTUAL TABLE notes USING fts4(body)",
        "INSERT INTO notes (body) VALUES ('a b c')",
        "DROP TABLE notes",
        "ANALYZE",
    };
    for (const char* sql : cases) {
        // SQLite consults the authorizer while a statement is prepared, so this call shows whether
        // it is allowed. Stepping it afterwards shows that it also runs, including work done at
        // run time such as reading the schema again after ALTER TABLE.
        auto statement = state.connection->prepare(sql);
        ASSERT_TRUE(statement) << sql << ": " << statement.error();
        // Row contents are ignored. Stepping on until Done makes the SELECTs evaluate their
        // functions for every row instead of just the first.
        for (;;) {
            auto step = statement->step();
            ASSERT_TRUE(step) << sql << ": " << step.error();
            if (*step == sqlite::Statement::Step::Done) break;
        }
    }
}

}  // namespace
}  // namespace quorvel::db
