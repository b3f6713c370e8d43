// The key vault against a real Secret Service: the master key, the database key, every row of the
// decision table, and nothing changed by a refusal.
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "db/key_vault.h"
#include "storage_fixture.h"

namespace quorvel::db {
namespace {

using test::Bytes;
using test::to_bytes;

class MasterKey : public test::StorageTest {};
class DatabaseKey : public test::StorageTest {
protected:
    // Runs load_or_create_database_key with the flags db_open would set.
    std::expected<SecureBytes, DbError> database_key(std::span<const std::uint8_t> master) {
        return load_or_create_database_key(dir, master, path_exists(vault_file()), path_exists(db_file()));
    }
    void touch_db() { test::write_file(db_file(), "not really a database"); }
};

// ---------------------------------------------------------------- master key

TEST_F(MasterKey, CleanMachineStoresANewRandomKey) {
    auto key = load_or_create_master_key(dir);
    ASSERT_TRUE(key) << key.error().text;
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(test::master_entry().get_secret().value(), test::plain(*key));
    // Read back, not made again.
    EXPECT_EQ(test::plain(load_or_create_master_key(dir).value()), test::plain(*key));
    EXPECT_NE(test::plain(*key), Bytes(32, 0));
}

TEST_F(MasterKey, EntryDeletedWhileTheVaultExistsIsRefusedAndNothingIsStored) {
    test::write_file(vault_file(), "whatever the vault holds");
    const auto before = test::snapshot(dir);
    auto key = load_or_create_master_key(dir);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text, missing_master_key_text);
    EXPECT_EQ(DbError::vault(key.error().text).text(), "keystead error: " + std::string(missing_master_key_text));
    EXPECT_TRUE(test::master_entry().get_secret().error().no_entry());
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(MasterKey, Base64TextFormIsUsedAndConvertedToRawBytes) {
    const Bytes raw = test::random_key();
    const std::string b64 = base64::encode(raw);
    ASSERT_EQ(b64.size(), 43u);
    for (std::string stored : {b64, "  " + b64 + "  ", b64 + "\n", "\t" + b64 + "\r\n", "\xC2\xA0" + b64}) {
        ASSERT_TRUE(test::master_entry().set_password(stored));
        auto key = load_or_create_master_key(dir);
        ASSERT_TRUE(key) << key.error().text;
        EXPECT_EQ(test::plain(*key), raw);
        EXPECT_EQ(test::master_entry().get_secret().value(), raw) << "the entry now holds the 32 raw bytes";
    }
}

TEST_F(MasterKey, SixteenRawNonUtf8BytesGiveTheInvalidLengthText) {
    const Bytes junk = {0xff, 0xfe, 0xfd, 0x80, 0x81, 0x00, 0xc3, 0x28, 0xa0, 0xa1, 0xe2, 0x28, 0xa1, 0xf0, 0x28, 0x8c};
    ASSERT_TRUE(test::master_entry().set_secret(junk));
    const auto before = test::snapshot(dir);
    auto key = load_or_create_master_key(dir);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text, "Keychain master key invalid length: 16 (expected 32 bytes).");
    EXPECT_EQ(test::snapshot(dir), before);  // the entry keeps its 16 bytes
}

TEST_F(MasterKey, TextThatIsNotExactly32BytesOfCanonicalBase64IsRefused) {
    const Bytes raw = test::random_key();
    const std::string b64 = base64::encode(raw);
    const std::vector<std::string> refused = {
        b64 + "=",                                 // padded
        b64.substr(0, 42),                         // 31 bytes and a half
        base64::encode(Bytes(33, 1)),              // 33 bytes
        b64.substr(0, 20) + " " + b64.substr(20),  // white space inside
        "",                                        // empty
    };
    for (const std::string& text : refused) {
        ASSERT_TRUE(test::master_entry().set_password(text));
        auto key = load_or_create_master_key(dir);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error().text,
                  "Keychain master key invalid length: " + std::to_string(text.size()) + " (expected 32 bytes).");
        EXPECT_EQ(test::master_entry().get_secret().value(), to_bytes(text)) << "left as it was";
    }
}

TEST_F(MasterKey, ThirtyTwoBytesAreTheKeyWhateverTheyLookLike) {
    // 32 bytes of printable text are the key itself, not Base64 to decode.
    const Bytes printable = to_bytes("abcdefghijklmnopqrstuvwxyz012345");
    ASSERT_TRUE(test::master_entry().set_secret(printable));
    EXPECT_EQ(test::plain(load_or_create_master_key(dir).value()), printable);
}

TEST_F(MasterKey, StoreUnreachableIsAKeychainError) {
    // Probed in a fresh process (libsecret keeps its first connection): see main.cpp.
    std::string command = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-bus /proc/" +
                          std::to_string(::getpid()) + "/exe --probe-master-key " + dir.string() + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    std::string out;
    while (std::fgets(line, sizeof line, pipe)) out += line;
    ::pclose(pipe);
    EXPECT_TRUE(out.starts_with("Keychain error: ")) << out;
    EXPECT_FALSE(test::path_exists_in(dir, ".vault.hold"));
}

TEST_F(MasterKey, DanglingLinkInPlaceOfTheVaultCountsAsNoVault) {
    std::filesystem::create_symlink(dir / "nowhere", vault_file());
    EXPECT_FALSE(path_exists(vault_file()));
    auto key = load_or_create_master_key(dir);
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(test::master_entry().get_secret().value(), test::plain(*key));
}

// ---------------------------------------------------------------- decision table

// Row: M absent, V present -> refuse with the missing-key text (MasterKey above), and:
TEST_F(DatabaseKey, RowMasterAbsentVaultPresentRefusesWithoutTouchingAnything) {
    const Bytes old_master = test::random_key();
    test::write_vault(vault_file(), test::vault_state(test::random_key()), old_master);
    touch_db();
    const auto before = test::snapshot(dir);
    auto master = load_or_create_master_key(dir);
    ASSERT_FALSE(master);
    EXPECT_EQ(master.error().text, missing_master_key_text);
    EXPECT_EQ(test::snapshot(dir), before);
}

// Rows: M absent, V absent -> new master key; M present, V absent -> new client, new key, file.
TEST_F(DatabaseKey, RowCleanMachineCreatesMasterKeyVaultAndDatabaseKey) {
    auto master = load_or_create_master_key(dir);
    ASSERT_TRUE(master) << master.error().text;
    auto key = database_key(*master);
    ASSERT_TRUE(key) << key.error().text();
    ASSERT_EQ(key->size(), 32u);

    const std::string file = test::read_file(vault_file());
    EXPECT_GE(file.size(), 173u);
    EXPECT_EQ(file.substr(0, 7), std::string("PARTI\x03\x00", 7));
    auto state = test::read_vault(vault_file(), *master);
    ASSERT_TRUE(state);
    const auto& client = state->clients.at(vault::client_id("quorvel"));
    EXPECT_EQ(test::plain(client.store.at("db_key_v1").value), test::plain(*key));
    EXPECT_FALSE(client.store.at("db_key_v1").expires_at);
}

TEST_F(DatabaseKey, RowVaultAbsentDatabasePresentCreatesANewVault) {
    const Bytes master = test::random_key();
    store_master(master);
    touch_db();
    auto key = database_key(master);
    ASSERT_TRUE(key) << key.error().text();
    auto state = test::read_vault(vault_file(), master);
    ASSERT_TRUE(state);
    EXPECT_EQ(test::plain(state->clients.at(vault::client_id("quorvel")).store.at("db_key_v1").value),
              test::plain(*key));
    EXPECT_EQ(test::read_file(db_file()), "not really a database");
}

TEST_F(DatabaseKey, RowAllPresentReturnsTheExistingKeyAndDoesNotWrite) {
    const Bytes master = test::random_key();
    const Bytes db_key = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(db_key), master);
    touch_db();
    const auto before = test::snapshot(dir);
    auto key = database_key(master);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(test::plain(*key), db_key);
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(DatabaseKey, RowAllPresentButUnreadableWithThisMasterKeyRefuses) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(test::random_key()), test::random_key());
    touch_db();
    const auto before = test::snapshot(dir);
    auto key = database_key(master);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, DbError::Kind::Vault);
    EXPECT_EQ(key.error().text(), "keystead error: vault file could not be decrypted: age: incorrect passphrase");
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(DatabaseKey, RowAllPresentButClientMissingRefuses) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(test::random_key(), "someone-else"), master);
    touch_db();
    const auto before = test::snapshot(dir);
    auto key = database_key(master);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(),
              "keystead error: Existing vault/db but failed to load keystead client; refusing to recreate. "
              "error=error loading client data; no data present");
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(DatabaseKey, RowAllPresentButRecordMissingRefuses) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(std::nullopt), master);
    touch_db();
    const auto before = test::snapshot(dir);
    auto key = database_key(master);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, DbError::Kind::KeyMissing);
    EXPECT_EQ(key.error().text(), "db key missing from keystead");
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(DatabaseKey, RowVaultPresentDatabaseAbsentWithRecordReturnsItWithoutRewriting) {
    const Bytes master = test::random_key();
    const Bytes db_key = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(db_key), master);
    const auto before = test::snapshot(dir);
    auto key = database_key(master);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(test::plain(*key), db_key);
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(DatabaseKey, RowVaultPresentDatabaseAbsentClientMissingCreatesBothAndRewrites) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(Bytes(32, 5), "someone-else"), master);
    const std::string old_file = test::read_file(vault_file());
    auto key = database_key(master);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_NE(test::read_file(vault_file()), old_file);
    auto state = test::read_vault(vault_file(), master);
    ASSERT_TRUE(state);
    EXPECT_EQ(test::plain(state->clients.at(vault::client_id("quorvel")).store.at("db_key_v1").value),
              test::plain(*key));
    // The other client is kept as it was.
    EXPECT_EQ(test::plain(state->clients.at(vault::client_id("someone-else")).store.at("db_key_v1").value),
              Bytes(32, 5));
}

TEST_F(DatabaseKey, RowVaultPresentDatabaseAbsentRecordMissingCreatesTheKeyAndRewrites) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(std::nullopt), master);
    auto key = database_key(master);
    ASSERT_TRUE(key) << key.error().text();
    auto state = test::read_vault(vault_file(), master);
    ASSERT_TRUE(state);
    EXPECT_EQ(test::plain(state->clients.at(vault::client_id("quorvel")).store.at("db_key_v1").value),
              test::plain(*key));
}

// ---------------------------------------------------------------- other refusals

TEST_F(DatabaseKey, WrongLengthRecordIsRefusedWithItsLength) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(Bytes(16, 1)), master);
    const auto before = test::snapshot(dir);
    for (bool db : {false, true}) {
        if (db) touch_db();
        auto key = database_key(master);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().text(), "db key in keystead has invalid length: expected 32, got 16");
    }
    std::filesystem::remove(db_file());
    EXPECT_EQ(test::snapshot(dir), before);
}

TEST_F(DatabaseKey, DamagedVaultFilesAreRefusedAndNeverReplaced) {
    const Bytes master = test::random_key();
    store_master(master);
    test::write_vault(vault_file(), test::vault_state(test::random_key()), master);
    const std::string good = test::read_file(vault_file());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {good.substr(0, 172), "keystead error: vault file is too short: 172 bytes, at least 173 expected"},
        {"PARTY" + good.substr(5), "keystead error: not a vault file (wrong magic)"},
        {good.substr(0, 5) + std::string("\x02\x00", 2) + good.substr(7),
         "keystead error: unsupported vault file version 2 (expected 3)"},
    };
    // With the database absent a missing client or record would be recreated; a file that
    // cannot be read is refused all the same, with or without the database.
    for (bool db : {false, true}) {
        if (db) touch_db();
        for (const auto& [content, text] : cases) {
            test::write_file(vault_file(), content);
            const auto before = test::snapshot(dir);
            auto key = database_key(master);
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().text(), text);
            EXPECT_EQ(test::snapshot(dir), before);
        }
    }
}

TEST_F(DatabaseKey, MasterKeyOfTheWrongLengthIsAVaultFailure) {
    auto key = load_or_create_database_key(dir, Bytes(31), false, false);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(), "keystead error: key provider needs a 32-byte key, got 31 bytes");
    EXPECT_FALSE(path_exists(vault_file()));
}

TEST(DbErrorText, EveryKindRendersItsFixedText) {
    EXPECT_EQ(DbError::vault("m").text(), "keystead error: m");
    EXPECT_EQ(DbError::sqlite("file is not a database").text(), "sqlite error: file is not a database");
    EXPECT_EQ(DbError::io("Permission denied").text(), "io error: Permission denied");
    EXPECT_EQ(DbError::invalid_key_length(0).text(), "db key in keystead has invalid length: expected 32, got 0");
    EXPECT_EQ(DbError::key_missing().text(), "db key missing from keystead");
}

}  // namespace
}  // namespace quorvel::db
