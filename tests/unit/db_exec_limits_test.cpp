#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "db/database.h"
#include "db/db_state.h"
#include "support/temp_dir.h"

namespace quorvel::db {
namespace {

namespace fs = std::filesystem;

// A keyed settings database set up as "db_open" leaves it, with two settings, so that every
// statement the page may send meets the same connection the program uses.
class DbExecLimits : public ::testing::Test {
protected:
    void SetUp() override {
        auto connection = sqlite::Connection::open(tmp / ".local.db");
        ASSERT_TRUE(connection) << connection.error();
        std::array<std::uint8_t, 32> key{};
        key.fill(0x5a);
        ASSERT_TRUE(connection->key(key));
        ASSERT_TRUE(connection->exec_batch(connection_settings));
        ASSERT_TRUE(connection->exec_batch(schema));
        ASSERT_TRUE(connection->exec_batch(
            "INSERT INTO settings VALUES ('ui.language', '\"de\"'), ('app.auto_start', 'true');"));
        connection->keep_to_this_database();
        state.connection = std::make_unique<sqlite::Connection>(std::move(*connection));
    }

    test::TempDir tmp;
    DbState state;
};

TEST_F(DbExecLimits, StatementsReachingPastTheDatabaseOrItsKeyAreRefused) {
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
        {"SELECT readfile('/etc/passwd')", ""},  // not in this library: refused either way
    };
    for (const Case& c : cases) {
        auto result = exec(state, c.sql);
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
    for (const auto& [sql, changed] : cases) {
        auto result = exec(state, sql);
        ASSERT_TRUE(result) << sql << ": " << result.error();
        if (changed >= 0) EXPECT_EQ(*result, changed) << sql;  // -1: no rows are changed, so no count to check
    }
}

}  // namespace
}  // namespace quorvel::db
