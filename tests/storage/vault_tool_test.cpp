// tools/quorvel-vault as a person would use it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>

#include "db/key_vault.h"
#include "storage_fixture.h"

namespace quorvel {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;  // standard output and standard error together
};

// The shell that popen starts splits this string, and args goes in unquoted, so a path with a
// space would become two arguments. An env such as XDG_DATA_HOME=/x stands before the tool's name
// and so holds for that one command.
ToolRun run(const std::string& args, const std::string& env = "") {
    const std::string command = env + " " QUORVEL_VAULT_TOOL " " + args + " 2>&1";
    ToolRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    // The loop above has read to end of file, so the tool cannot be stuck on a full pipe while
    // pclose waits. pclose returns a wait status, not an exit code; -1 stands for a shell that did
    // not exit normally.
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class VaultTool : public test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        test::write_file(tmp / "pass", "correct horse battery staple\n");
        // age encrypts its payload in 64 KiB chunks, so these 70003 bytes take two: a full one of
        // 65536 and a last one of 4467.
        test::write_file(tmp / "plain", std::string(70000, 'q') + "end");
    }
    std::string p(std::string_view name) { return (tmp / name).string(); }
};

TEST_F(VaultTool, EncryptsAndDecryptsWithTheGivenWorkFactor) {
    ToolRun enc =
        run("age-encrypt --passphrase-file " + p("pass") + " --work-factor 10 " + p("plain") + " " + p("c.age"));
    ASSERT_EQ(enc.status, 0) << enc.out;
    EXPECT_EQ(enc.out, "");
    const std::string file = test::read_file(tmp / "c.age");
    // The age header is plain text and its scrypt line ends with the work factor, so the 10 can be
    // read back without decrypting.
    EXPECT_NE(file.find("\n-> scrypt "), std::string::npos);
    EXPECT_NE(file.find(" 10\n"), std::string::npos);
    ToolRun dec = run("age-decrypt --passphrase-file " + p("pass") + " " + p("c.age") + " " + p("back"));
    ASSERT_EQ(dec.status, 0) << dec.out;
    EXPECT_EQ(test::read_file(tmp / "back"), test::read_file(tmp / "plain"));
}

TEST_F(VaultTool, RefusalsAreOneLineAndANonZeroExit) {
    ASSERT_EQ(
        run("age-encrypt --passphrase-file " + p("pass") + " --work-factor 12 " + p("plain") + " " + p("c.age")).status,
        0);
    // The file needs 12 and the limit is one below. No earlier step in this test writes "back", so
    // its absence further down shows that the refusal left no output behind.
    ToolRun limited =
        run("age-decrypt --passphrase-file " + p("pass") + " --max-work-factor 11 " + p("c.age") + " " + p("back"));
    EXPECT_NE(limited.status, 0);
    EXPECT_EQ(limited.out, "quorvel-vault: age: scrypt work factor 12 is above the limit 11\n");
    EXPECT_FALSE(std::filesystem::exists(tmp / "back"));

    test::write_file(tmp / "wrong", "wrong\n");
    ToolRun wrong = run("age-decrypt --passphrase-file " + p("wrong") + " " + p("c.age") + " " + p("back"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "quorvel-vault: age: incorrect passphrase\n");

    ToolRun missing = run("age-decrypt --passphrase-file " + p("pass") + " " + p("nope") + " " + p("back"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "quorvel-vault: cannot read " + p("nope") + ": No such file or directory\n");

    // Wrong usage, here no passphrase file and an unknown command, exits with 2; the wrong
    // passphrase and the missing input above exit with 1.
    EXPECT_EQ(run("age-decrypt " + p("c.age") + " " + p("back")).status, 2);
    EXPECT_EQ(run("frobnicate").status, 2);
}

TEST_F(VaultTool, InspectListsNamesAndLengthsNeverValues) {
    auto master = db::load_or_create_master_key(dir);
    ASSERT_TRUE(master) << master.error().text;
    auto key = db::load_or_create_database_key(dir, *master, false, false);
    ASSERT_TRUE(key) << key.error().text();

    ToolRun inspected = run("inspect --dir " + dir.string());
    ASSERT_EQ(inspected.status, 0) << inspected.out;
    const std::string id = test::hex(db::vault::client_id("quorvel"));
    EXPECT_EQ(inspected.out, "vault " + (dir / ".vault.hold").string() + "\nclient " + id +
                                 " (quorvel)\n  store db_key_v1: 32 bytes\n");
    EXPECT_EQ(inspected.out.find(test::hex(*key)), std::string::npos);

    // Without the master key it says so and creates nothing.
    ASSERT_TRUE(test::master_entry().remove());
    ToolRun no_key = run("inspect --dir " + dir.string());
    EXPECT_EQ(no_key.status, 1);
    EXPECT_EQ(no_key.out, "quorvel-vault: cannot read the master key: No matching entry found in secure storage\n");
    EXPECT_TRUE(test::master_entry().get_secret().error().no_entry());
}

TEST_F(VaultTool, InspectFindsTheProgramsOwnFolderByDefault) {
    // With a master key stored, the run gets past that step and fails on the vault file, which
    // does not exist. The path in the message then shows which folder the tool derived from
    // XDG_DATA_HOME.
    store_master(test::random_key());
    ToolRun inspected = run("inspect", "XDG_DATA_HOME=" + dir.parent_path().string());
    EXPECT_EQ(inspected.status, 1);
    EXPECT_EQ(inspected.out, "quorvel-vault: " + (dir / ".vault.hold").string() +
                                 ": could not read the vault file: No such file or directory\n");
}

}  // namespace
}  // namespace quorvel
