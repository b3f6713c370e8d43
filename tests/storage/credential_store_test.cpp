// The credential store against a real Secret Service (the test runs inside with-keyring.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "keyring_control.h"
#include "platform/credential_store.h"

namespace quorvel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

CredentialEntry entry(std::string_view account) {
    auto made = CredentialEntry::create("User", "com.zelbo-pos.quorvel.test", account);
    EXPECT_TRUE(made) << made.error();
    return *made;
}

TEST(CredentialStore, RunsInsideAPrivateKeyring) {
    // A guard against running these tests on a developer's own session bus.
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_NE(std::string(home).find("quorvel-keyring."), std::string::npos)
        << "run through tests/support/with-keyring.sh";
}

TEST(CredentialStore, EmptyTargetOrAccountCannotAddressAnEntry) {
    EXPECT_FALSE(CredentialEntry::create("", "s", "a"));
    EXPECT_FALSE(CredentialEntry::create("t", "s", ""));
}

TEST(CredentialStore, MissingEntryReadsAsNoEntry) {
    auto e = entry("missing");
    auto secret = e.get_secret();
    ASSERT_FALSE(secret);
    EXPECT_TRUE(secret.error().no_entry());
    auto text = e.get_password();
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().no_entry());
    auto removed = e.remove();
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().no_entry());
}

TEST(CredentialStore, RawBytesRoundTripExactly) {
    auto e = entry("raw");
    Bytes secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 200);
    secret[5] = 0;  // an embedded NUL survives
    ASSERT_TRUE(e.set_secret(secret));
    auto read = e.get_secret();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, secret);
}

TEST(CredentialStore, WritingAgainReplacesTheOneItem) {
    auto e = entry("replace");
    ASSERT_TRUE(e.set_secret(Bytes{1, 2, 3}));
    ASSERT_TRUE(e.set_secret(Bytes{4, 5}));
    EXPECT_EQ(e.get_secret().value(), (Bytes{4, 5}));
    ASSERT_TRUE(e.remove());
    EXPECT_TRUE(e.get_secret().error().no_entry());  // nothing older was left behind
}

TEST(CredentialStore, TextIsReadAsUtf8) {
    auto e = entry("text");
    ASSERT_TRUE(e.set_password("  h\xC3\xA9llo\n"));
    EXPECT_EQ(e.get_password().value(), "  h\xC3\xA9llo\n");
    EXPECT_EQ(e.get_secret().value(), (Bytes{' ', ' ', 'h', 0xC3, 0xA9, 'l', 'l', 'o', '\n'}));
}

TEST(CredentialStore, NonUtf8BytesAreAnotherFailureAsText) {
    auto e = entry("binary");
    ASSERT_TRUE(e.set_secret(Bytes{0xff, 0xfe, 0x80}));
    auto text = e.get_password();
    ASSERT_FALSE(text);
    EXPECT_FALSE(text.error().no_entry());
    EXPECT_FALSE(text.error().message.empty());
}

TEST(CredentialStore, EntriesAreAddressedByAllThreeStrings) {
    auto a = CredentialEntry::create("User", "service-a", "acct").value();
    auto b = CredentialEntry::create("User", "service-b", "acct").value();
    auto c = CredentialEntry::create("Other", "service-a", "acct").value();
    ASSERT_TRUE(a.set_secret(Bytes{1}));
    ASSERT_TRUE(b.set_secret(Bytes{2}));
    EXPECT_EQ(a.get_secret().value(), Bytes{1});
    EXPECT_EQ(b.get_secret().value(), Bytes{2});
    EXPECT_TRUE(c.get_secret().error().no_entry());
}

TEST(CredentialStore, StoreUnreachableIsUnavailable) {
    // With no session bus at all the read fails, and that is not "no such entry". libsecret keeps
    // its first connection for the life of a process, so a fresh process of this program probes.
    std::string command = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-bus /proc/" +
                          std::to_string(::getpid()) + "/exe --probe-credential-read";
    FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, probe)) said += buffer;
    int status = ::pclose(probe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;  // 0 = value, 1 = no such entry, 2 = unavailable, 4 = another failure
    EXPECT_TRUE(said.starts_with("the keyring cannot be reached: ")) << said;
}

// A locked keyring says nothing about the entry, whether it is there or not: the read is
// unavailable and says the keyring is locked, and reads normally once the keyring is unlocked.
TEST(CredentialStore, LockedKeyringIsUnavailableNeverNoEntry) {
    struct Case {
        const char* account;
        bool stored;
    };
    for (Case c : {Case{"locked-present", true}, Case{"locked-absent", false}}) {
        SCOPED_TRACE(c.account);
        auto e = entry(c.account);
        if (c.stored) ASSERT_TRUE(e.set_secret(Bytes{7, 0, 9}));
        ASSERT_EQ(test::lock_login_collection(), "");
        ASSERT_TRUE(test::login_collection_locked());

        auto secret = e.get_secret();
        ASSERT_FALSE(secret);
        EXPECT_TRUE(secret.error().unavailable());
        EXPECT_EQ(secret.error().message,
                  "the keyring that holds the master key is locked; unlock it and Quorvel will try again");
        auto text = e.get_password();
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().unavailable());

        ASSERT_EQ(test::unlock_login_collection(), "");
        if (c.stored) {
            EXPECT_EQ(e.get_secret().value(), (Bytes{7, 0, 9}));
            ASSERT_TRUE(e.remove());
        } else {
            EXPECT_TRUE(e.get_secret().error().no_entry());
        }
    }
}

}  // namespace
}  // namespace quorvel::platform
