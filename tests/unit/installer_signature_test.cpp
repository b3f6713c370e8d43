#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "apps_manager/installer.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_tiny_pe(tmp / "tiny.exe");
        trusted.sign(tmp / "tiny.exe", tmp / "signed.exe");
    }

    std::string bytes_of(const fs::path& p) { return test::read_file(p); }

    test::TempDir tmp;
    test::CodeSigning trusted{tmp / "trusted"};
};

TEST_F(Signatures, ASignatureChainingToTheConfiguredCaIsAccepted) {
    auto ok = platform::verify_authenticode(tmp / "signed.exe", trusted.ca_file());
    EXPECT_TRUE(ok) << ok.error();
}

TEST_F(Signatures, DamagedUnsignedOrUntrustedFilesAreRefused) {
    const std::string signed_bytes = bytes_of(tmp / "signed.exe");
    std::string changed_code = signed_bytes;
    changed_code[0x201] ^= 0x01;
    std::string appended = signed_bytes + "extra";
    std::string changed_signature = signed_bytes;
    changed_signature[signed_bytes.size() - 40] ^= 0x01;
    test::write_file(tmp / "changed.exe", changed_code);
    test::write_file(tmp / "appended.exe", appended);
    test::write_file(tmp / "changed-signature.exe", changed_signature);
    test::write_file(tmp / "text.exe", "this is not a program");

    test::CodeSigning other(tmp / "other");
    test::CodeSigning not_for_code(tmp / "tls", /*code_signing=*/false);
    not_for_code.sign(tmp / "tiny.exe", tmp / "tls-signed.exe");

    struct Case {
        const char* name;
        fs::path file;
        std::optional<fs::path> ca;
        const char* reason;  // part of the refusal's text
    };
    const Case cases[] = {
        {"unsigned", tmp / "tiny.exe", trusted.ca_file(), "no signature"},
        {"one changed byte", tmp / "changed.exe", trusted.ca_file(), "changed after it was signed"},
        {"data appended after the signature", tmp / "appended.exe", trusted.ca_file(), "changed after it was signed"},
        {"damaged signature", tmp / "changed-signature.exe", trusted.ca_file(), ""},
        {"CA not trusted", tmp / "signed.exe", std::nullopt, "unable to get local issuer certificate"},
        {"another CA trusted", tmp / "signed.exe", other.ca_file(), "unable to get local issuer certificate"},
        {"signer not for code signing", tmp / "tls-signed.exe", not_for_code.ca_file(), "not for code signing"},
        {"not a program", tmp / "text.exe", trusted.ca_file(), "not a Windows program"},
        {"missing file", tmp / "absent.exe", trusted.ca_file(), "No such file"},
    };
    for (const Case& c : cases) {
        auto result = platform::verify_authenticode(c.file, c.ca);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.name << ": " << result.error();
    }
}

TEST_F(Signatures, OnlyAVerifiedInstallerIsStarted) {
    test::FakeWine wine(tmp / "bin");
    auto refused = apps_manager::start_installer(tmp / "tiny.exe", trusted.ca_file());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find((tmp / "tiny.exe").string()), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("signature could not be verified"), std::string::npos) << refused.error();
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300)));
    EXPECT_TRUE(fs::exists(tmp / "tiny.exe"));

    auto started = apps_manager::start_installer(tmp / "signed.exe", trusted.ca_file());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(wine.started(), (std::vector<std::string>{(tmp / "signed.exe").string()}));
}

TEST(ProgramStart, ReturnsWhileTheProgramStillRunsInASessionOfItsOwn) {
    test::TempDir tmp;
    fs::create_directories(tmp / "bin");
    ASSERT_EQ(::mkfifo((tmp / "go").c_str(), 0600), 0);
    // This wine waits until the test lets it go, then notes its session and what it got.
    test::write_file(tmp / "bin" / "wine", "#!/bin/sh\nread line < " + test::shell_quote(tmp / "go") +
                                               "\ncut -d' ' -f6 /proc/$$/stat > " + test::shell_quote(tmp / "sid.tmp") +
                                               "\nprintf '%s\\n' \"$@\" >> " + test::shell_quote(tmp / "sid.tmp") +
                                               "\nmv " + test::shell_quote(tmp / "sid.tmp") + " " +
                                               test::shell_quote(tmp / "done") + "\n");
    fs::permissions(tmp / "bin" / "wine", fs::perms::owner_all);
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((tmp / "bin").string() + ":" + saved).c_str(), 1);
    auto started = platform::start_windows_program(tmp / "setup.exe");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(fs::exists(tmp / "done"));  // it is still waiting, so the start did not wait for it

    test::write_file(tmp / "go", "go\n");
    for (int i = 0; i < 500 && !fs::exists(tmp / "done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream seen(test::read_file(tmp / "done"));
    long sid = 0;
    std::string arg;
    seen >> sid >> arg;
    EXPECT_NE(sid, static_cast<long>(::getsid(0)));
    EXPECT_EQ(arg, (tmp / "setup.exe").string());
}

TEST(ProgramStart, MissingWineIsSaidPlainly) {
    test::TempDir tmp;
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::setenv("PATH", (tmp / "empty").c_str(), 1);
    auto result = platform::start_windows_program(tmp / "x.exe");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("Wine is not installed"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quorvel
