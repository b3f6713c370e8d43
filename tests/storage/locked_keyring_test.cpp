// A locked keyring is not a lost master key: the open fails with a keychain error that says the
// keyring is locked, changes no file and no credential, and succeeds once the keyring is unlocked.
// The keyring is the private one of with-keyring.sh, locked over D-Bus; its unlock prompt cannot
// be shown (the bus has no display), as in a headless session.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/key_vault.h"
#include "keyring_control.h"
#include "storage_fixture.h"

namespace quorvel::db {
namespace {

const std::string locked_open_text =
    "keystead error: Keychain error: the keyring that holds the master key is locked; unlock it and Quorvel will "
    "try again";

class LockedKeyring : public test::StorageTest {
protected:
    void TearDown() override {
        // The next test in this process expects an unlocked keyring.
        if (test::login_collection_locked()) EXPECT_EQ(test::unlock_login_collection(), "");
    }
    void lock() {
        ASSERT_EQ(test::lock_login_collection(), "");
        ASSERT_TRUE(test::login_collection_locked());
    }
    void unlock() {
        ASSERT_EQ(test::unlock_login_collection(), "");
        ASSERT_FALSE(test::login_collection_locked());
    }
    std::string open_text() {
        auto opened = open_database_in(dir, state);
        return opened ? std::string("<opened>") : text_of(opened.error());
    }
    DbState state;
};

TEST_F(LockedKeyring, OpenWithAVaultSaysLockedChangesNothingAndOpensOnceUnlocked) {
    ASSERT_EQ(open_text(), "<opened>");
    state.connection.reset();  // as at the next start, with the vault, the database and the key in place
    const auto before = test::snapshot(dir);

    lock();
    auto opened = open_database_in(dir, state);
    ASSERT_FALSE(opened);
    EXPECT_EQ(text_of(opened.error()), locked_open_text);
    EXPECT_TRUE(can_pass(opened.error()));
    EXPECT_EQ(text_of(opened.error()).find(missing_master_key_text), std::string::npos);
    EXPECT_EQ(state.connection, nullptr);
    EXPECT_TRUE(test::login_collection_locked()) << "nothing unlocked it";

    unlock();
    EXPECT_EQ(test::snapshot(dir), before) << "no file and no credential changed while locked";
    EXPECT_EQ(open_text(), "<opened>");
}

TEST_F(LockedKeyring, FirstStartWhileLockedMakesNoKeyAndNoVault) {
    lock();
    auto key = load_or_create_master_key(dir);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text,
              "Keychain error: the keyring that holds the master key is locked; unlock it and Quorvel will try again");
    EXPECT_TRUE(key.error().store_unavailable);
    EXPECT_FALSE(test::path_exists_in(dir, ".vault.hold"));

    unlock();
    EXPECT_TRUE(test::master_entry().get_secret().error().no_entry()) << "no key was stored while locked";
    EXPECT_EQ(open_text(), "<opened>");
}

TEST_F(LockedKeyring, FailuresThatCannotPassAreNotTakenForALockedKeyring) {
    // The refusal for a missing key with a vault present, and a vault unreadable with this key.
    test::write_file(vault_file(), "whatever the vault holds");
    auto refused = open_database_in(dir, state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "keystead error: " + std::string(missing_master_key_text));
    EXPECT_FALSE(can_pass(refused.error()));

    store_master(test::random_key());
    auto unreadable = open_database_in(dir, state);
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(can_pass(unreadable.error())) << text_of(unreadable.error());
}

}  // namespace
}  // namespace quorvel::db
