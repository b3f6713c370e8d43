// tools/publish_release.py, run as a maker runs it with a real minisign key: the manifest it
// writes is read by the program's own self-update reader, and each platform's signature field
// verifies over the published package with our verifier. What it must refuse leaves no manifest.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/minisign.h"
#include "self_updater/self_updater.h"
#include "support/minisign_tool.h"
#include "support/scripted_clock.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::shell_quoted;
using test::write_file;

// Has no slash at its end, because the expected download URLs are made by appending
// "/releases/..." to it.
const std::string base_url = "https://dist.example.test/Quorvel";

// The tool's exit code; its output goes to out.txt in the folder.
int publish(const test::TempDir& dir, const std::string& arguments) {
    // The arguments go into the shell line as they are, so callers must quote paths themselves.
    // Standard error is joined to standard output after the redirection, which puts both into
    // out.txt, where the tests look for the refusal texts.
    const std::string command = std::string(QUORVEL_PYTHON3_FOR_TOOLS) + " " + shell_quoted(QUORVEL_PUBLISH_RELEASE) +
                                " " + arguments + " >" + shell_quoted(dir / "out.txt") + " 2>&1";
    // std::system returns a wait status, not the exit code; WEXITSTATUS takes the code out of it.
    // A refusal by the tool is expected to be 1.
    return WEXITSTATUS(std::system(command.c_str()));
}

// Gives each test a release folder, a site folder to publish into and two key pairs. The paths are
// members that write_packages, arguments and manifest read when they are called, so a test can
// point them at another folder and reuse the same helpers.
class PublishRelease : public ::testing::Test {
protected:
    void SetUp() override {
        // The returned path is that of the public key. The secret key lies beside it as maker.key,
        // which is the name that arguments() passes on.
        key = test::make_minisign_key(dir.path(), "maker");
        other_key = test::make_minisign_key(dir.path(), "other");
        write_packages();
    }

    // A release folder as the build leaves it: the installer and the .deb.
    void write_packages() {
        fs::create_directories(release);
        std::string installer = "MZ";
        // The pattern runs through the values 0 to 250 and then repeats, as 7 and 251 share no
        // factor. The package thus holds zero bytes and line breaks, which a copy made in text
        // mode could damage.
        for (int i = 0; i < 40000; ++i) installer += static_cast<char>(i * 7 % 251);
        write_file(release / "Quorvel-Setup-1.4.0.exe", installer);
        write_file(release / "quorvel_1.4.0_amd64.deb", "!<arch>\ndebian-binary   " + std::string(90000, 'd'));
    }

    // The publication date is fixed, so that the rollout test can work out its expected fractions
    // from it. The secret key comes from the fixture's own folder even when the release and site
    // paths have been moved elsewhere.
    std::string arguments(const std::string& version = "1.4.0") const {
        return shell_quoted(release) + " --version " + version + " --notes 'Faster start' --secret-key " +
               shell_quoted(dir / "maker.key") + " --base-url " + base_url + " --out " + shell_quoted(site) +
               " --minisign " + QUORVEL_MINISIGN + " --pub-date 2026-05-01T09:30:00Z";
    }

    fs::path manifest() const { return site / ".updates" / "latest.json"; }

    // The release and site paths are initialised from this folder, so it must stay declared before
    // them.
    test::TempDir dir;
    fs::path key, other_key;
    fs::path release = dir / "release";
    fs::path site = dir / "site";
};

TEST_F(PublishRelease, WritesAManifestTheProgramReadsWithSignaturesOurVerifierAccepts) {
    // The tool is given the public key as well, so that it checks its own signatures; the refusal
    // test shows the same option failing with the wrong key.
    ASSERT_EQ(publish(dir, arguments() + " --public-key " + shell_quoted(key)), 0) << read_file(dir / "out.txt");
    const std::string body = read_file(manifest());
    auto trusted = minisign::parse_public_key(read_file(key));
    ASSERT_TRUE(trusted);

    struct Case {
        std::string target;
        std::string package;
    };
    // The order counts: the check of the other platform's package further down picks the entries
    // by index, 0 for Windows and 1 for Linux.
    const Case platforms[] = {{"windows-x86_64", "Quorvel-Setup-1.4.0.exe"},
                              {"linux-x86_64", "quorvel_1.4.0_amd64.deb"}};
    for (const Case& c : platforms) {
        self_updater::Settings settings;
        settings.current_version = "1.3.2";
        settings.target = c.target;
        auto release_read = self_updater::read_manifest(body, settings);
        // Two layers are opened in turn. The outer result fails when the manifest cannot be read;
        // the inner one is empty when it was read but holds nothing to offer to version 1.3.2.
        ASSERT_TRUE(release_read) << c.target << ": " << release_read.error();
        ASSERT_TRUE(*release_read) << c.target << ": not offered as newer";
        EXPECT_EQ((*release_read)->version, "1.4.0");
        EXPECT_EQ((*release_read)->notes, "Faster start");
        EXPECT_EQ((*release_read)->download_url, base_url + "/releases/1.4.0/" + c.package) << c.target;

        // The URL below the base is where the file sits in the folder to upload.
        const fs::path published = site / "releases" / "1.4.0" / c.package;
        EXPECT_EQ(read_file(published), read_file(release / c.package)) << c.target;
        // The signature is taken from the raw JSON instead of the reader's result, so the test
        // sees the field exactly as the tool wrote it.
        const auto field = nlohmann::json::parse(body)["platforms"][c.target]["signature"].get<std::string>();
        auto signature = minisign::parse_signature_field(field);
        ASSERT_TRUE(signature) << c.target << ": " << signature.error().text();
        // In minisign's prehashed form the signature covers a BLAKE2b hash of the file, not the
        // file's bytes directly.
        EXPECT_EQ(signature->algorithm, minisign::Algorithm::Prehashed);
        auto verified = minisign::verify_file(published, *trusted, *signature);
        ASSERT_TRUE(verified) << c.target << ": " << verified.error().text();
        // The trusted comment is itself covered by the signature, so it ties the package to one
        // version and one target. The two parts are separated by a tab.
        EXPECT_NE(verified->trusted_comment.find("quorvel:1.4.0\ttarget:" + c.target), std::string::npos)
            << verified->trusted_comment;
        // The other platform's package is not what this signature vouches for.
        const fs::path other_package =
            site / "releases" / "1.4.0" / (c.package.ends_with(".exe") ? platforms[1] : platforms[0]).package;
        EXPECT_FALSE(minisign::verify_file(other_package, *trusted, *signature)) << c.target;
    }
}

// The fraction starts at 0.25 and grows evenly to 1 over 48 hours. After 24 hours it is 0.25 +
// 0.75 * 24 / 48 = 0.625, so bucket 0.6 is offered the release. Before the publication time even
// bucket 0.0 gets nothing.
TEST_F(PublishRelease, AStagedReleaseReachesTheShopsItsRolloutNames) {
    ASSERT_EQ(publish(dir, arguments() + " --rollout 0.25 --rollout-hours 48"), 0) << read_file(dir / "out.txt");
    const std::string body = read_file(manifest());
    struct Case {
        std::string why;
        double bucket;
        test::ScriptedClock clock;
        bool offered;
    } cases[] = {
        {"inside the first quarter at the publication", 0.2, test::ScriptedClock(test::utc(2026, 5, 1, 9, 30, 0)),
         true},
        {"outside it at the publication", 0.5, test::ScriptedClock(test::utc(2026, 5, 1, 9, 30, 0)), false},
        {"half way through the 48 h: five eighths", 0.6, test::ScriptedClock(test::utc(2026, 5, 2, 9, 30, 0)), true},
        {"a minute before the publication", 0.0, test::ScriptedClock(test::utc(2026, 5, 1, 9, 29, 0)), false},
    };
    for (const Case& c : cases) {
        self_updater::Settings settings;
        settings.current_version = "1.3.2";
        settings.target = "linux-x86_64";
        settings.rollout_bucket = c.bucket;
        // Each row reads the same manifest with its own fixed time, so the outcome depends on the
        // bucket and that time, not on the day the test runs.
        settings.clock = c.clock.source();
        auto read = self_updater::read_manifest(body, settings);
        ASSERT_TRUE(read) << c.why << ": " << read.error();
        // A shop outside the rollout gets a successful read with no release in it, not an error.
        EXPECT_EQ(read->has_value(), c.offered) << c.why;
    }
}

TEST_F(PublishRelease, RefusesWhatWouldPublishABrokenReleaseAndWritesNoManifest) {
    struct Case {
        std::string why;
        std::function<void()> prepare;
        std::string extra_arguments;
        std::string version;
        std::string says;
    };
    // The lambdas capture the fixture, not a copy of its paths. They look up the release folder
    // when they run, so they change the folder of the current row.
    const Case refused[] = {
        {"no .deb", [&] { fs::remove(release / "quorvel_1.4.0_amd64.deb"); }, "", "1.4.0", "no package for linux"},
        {"two installers", [&] { fs::copy_file(release / "Quorvel-Setup-1.4.0.exe", release / "Other.exe"); }, "",
         "1.4.0", "two packages for windows-x86_64"},
        {"a version that is not SemVer", [] {}, "", "1.4", "not a semantic version"},
        {"a base URL that is not https", [] {}, " --base-url http://dist.example.test/Quorvel", "1.4.0",
         "not an https:// address"},
        {"signed with a key other than the one given to check", [] {}, " --public-key " + shell_quoted(other_key),
         "1.4.0", "minisign -V failed"},
        {"a rollout above all", [] {}, " --rollout 1.5", "1.4.0", "rollout fraction 1.5 is not from 0 to 1"},
        {"a rollout that grows over no time", [] {}, " --rollout 0.1 --rollout-hours 0", "1.4.0",
         "are not more than 0"},
        {"a rollout start that is no date", [] {}, " --rollout 0.1 --rollout-start tomorrow", "1.4.0",
         "rollout start 'tomorrow'"},
    };
    for (const Case& c : refused) {
        // Each row gets an empty folder, so a manifest from an earlier row cannot be mistaken for
        // one this row wrote. The keys stay in the fixture's folder.
        test::TempDir again;
        release = again / "release";
        site = again / "site";
        write_packages();
        // Runs after the packages are written, because a row may remove or copy one of them, and
        // before the tool starts.
        c.prepare();
        // A later --base-url wins over the first one, as argparse reads them.
        EXPECT_EQ(publish(again, arguments(c.version) + c.extra_arguments), 1) << c.why;
        // The exit code alone could hide a refusal for some other reason, so the tool's output
        // must also contain the row's own text.
        EXPECT_NE(read_file(again / "out.txt").find(c.says), std::string::npos)
            << c.why << ": " << read_file(again / "out.txt");
        EXPECT_FALSE(fs::exists(manifest())) << c.why;
    }
}

TEST_F(PublishRelease, NeverReplacesAPublishedPackageWithOtherBytes) {
    ASSERT_EQ(publish(dir, arguments()), 0) << read_file(dir / "out.txt");
    const std::string first_manifest = read_file(manifest());
    // Both the package and the manifest are read after the first run, as the second run must leave
    // each of them as it was.
    const fs::path published = site / "releases" / "1.4.0" / "quorvel_1.4.0_amd64.deb";
    const std::string first_bytes = read_file(published);
    // The .deb alone changes, while the installer and the version stay the same. One differing
    // package is therefore enough to refuse the whole run.
    write_file(release / "quorvel_1.4.0_amd64.deb", "a rebuilt package under the same version");
    EXPECT_EQ(publish(dir, arguments()), 1);
    EXPECT_NE(read_file(dir / "out.txt").find("already published with other bytes"), std::string::npos)
        << read_file(dir / "out.txt");
    EXPECT_EQ(read_file(published), first_bytes);
    // An untouched manifest matters as much as an untouched package: its signature was made over
    // the first bytes and would not fit a rebuilt file.
    EXPECT_EQ(read_file(manifest()), first_manifest);
}

}  // namespace
}  // namespace quorvel
