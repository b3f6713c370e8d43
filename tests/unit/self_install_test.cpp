// The program's own update against the real world: the HTTPS test server hands out the manifest
// and the package, Debian's minisign makes the keys and signatures, osslsigncode the Authenticode
// signatures; a package is ready only when both checks hold, and every refusal leaves nothing
// ready to start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tray.h"
#include "contract/runtime.h"
#include "crypto/base64.h"
#include "self_install/self_install.h"
#include "self_updater/self_updater.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/minisign_tool.h"
#include "support/recording_app.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::run_minisign;
using test::shell_quoted;

// Fills the text up to a multiple of four characters, whether or not the encoder did so itself.
// Five bytes, for example, give seven base64 characters and need one "=".
std::string base64_of(std::string_view text) {
    std::string encoded =
        db::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    while (encoded.size() % 4 != 0) encoded += '=';
    return encoded;
}

// A package that is not a Windows program: the bytes of a .deb are nothing the test needs.
std::string deb_bytes() {
    // The result is exactly 6000 bytes and the same on each call. Tests rely on both: the size
    // limit case expects "6000 bytes" in its message, another case changes the byte at 4000, and
    // variants are made by calling this again.
    std::string bytes = "!<arch>\ndebian-binary   ";
    for (int i = 0; bytes.size() < 6000; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// Plays the maker, the update server and the shop's machine together. A test writes a package,
// signs it with signature_of, announces it with offer and registers the components with use; after
// that self_install::download has what it needs. Downloads go below TMPDIR, which the fixture
// points into its own folder, so a test can look at what was left on disk.
class SelfInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TMPDIR", downloads().c_str(), 1);
        // Two key pairs are made, but settings() trusts the "maker" key. The "other" one exists to
        // make signatures that are well formed and still must not be accepted.
        trusted_pub = test::make_minisign_key(tmp.path(), "maker");
        other_pub = test::make_minisign_key(tmp.path(), "other");
        // One extra CA file for the test server's TLS and the test publisher's code signing.
        test::write_file(tmp / "cas.pem", test::read_file(server.ca_file()) + test::read_file(code_signing.ca_file()));
    }
    // The environment belongs to the whole process, so without this later tests would be pointed
    // at a folder that is removed with this fixture.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    fs::path downloads() {
        fs::create_directories(tmp / "tmp");
        return tmp / "tmp";
    }

    // A temporary folder of its own for one row, so that what a row leaves behind is its own.
    fs::path row_folder() {
        // The counter gives each row a new name: row-1, row-2 and so on. TMPDIR stays on the
        // newest folder, so a row must call this before it downloads anything.
        const fs::path folder = tmp / ("row-" + std::to_string(++rows_));
        fs::create_directories(folder);
        ::setenv("TMPDIR", folder.c_str(), 1);
        return folder;
    }

    // The manifest's signature field for the file, signed with the key (minisign's own .minisig,
    // base64 as tools/publish_release.py writes it).
    std::string signature_of(const fs::path& file, const std::string& key = "maker") {
        // The name holds both the file and the key, so signatures of one file by two keys lie side
        // by side instead of overwriting each other.
        const fs::path sig = tmp / (file.filename().string() + "." + key + ".minisig");
        run_minisign("-S -s " + shell_quoted(tmp / (key + ".key")) + " -x " + shell_quoted(sig) + " -m " +
                     shell_quoted(file));
        return base64_of(test::read_file(sig));
    }

    // Describes a shop running 0.1.0, so the usual offer of 0.2.0 is newer. Authenticode is off
    // unless asked for, since the .deb packages carry no such signature. Tests change the returned
    // value before they hand it to use().
    self_install::Settings settings(bool authenticode = false) {
        self_install::Settings s;
        s.current_version = "0.1.0";
        s.pubkey = base64_of(test::read_file(trusted_pub));
        s.publishers = {"Quorvel Test Publisher"};
        s.authenticode = authenticode;
        s.extra_ca_file = tmp / "cas.pem";
        return s;
    }

    // The components as start-up registers them, pointed at the test server.
    void use(AppHandle& target, const self_install::Settings& s) {
        // Both components get the same running version and CA file, so the one that reads the
        // manifest and the one that installs agree. The target stays linux-x86_64 for the Windows
        // installers too, because offer() writes its entry under that name; the authenticode
        // setting decides about the code signature.
        self_updater::Settings u;
        u.endpoint = server.url("/latest.json");
        u.current_version = s.current_version;
        u.target = "linux-x86_64";
        u.arch = "x86_64";
        u.extra_ca_file = tmp / "cas.pem";
        target.states().manage<self_updater::Component>(u);
        target.states().manage<self_install::Component>(s);
    }

    // A missing signature leaves the field out altogether, while an empty string is written as an
    // empty field. The refusal test needs the two apart, as they fail at different points.
    void offer(const std::string& version, const std::string& url, const std::optional<std::string>& signature) {
        json entry{{"url", url}};
        if (signature) entry["signature"] = *signature;
        server.route("/latest.json",
                     {.body = json{{"version", version}, {"platforms", {{"linux-x86_64", entry}}}}.dump()});
    }

    // The folder comes first because the code-signing helper and the app are built from paths
    // inside it.
    test::TempDir tmp;
    test::HttpsServer server;
    test::CodeSigning code_signing{tmp / "code"};
    fs::path trusted_pub, other_pub;
    test::RecordingApp app{tmp.path()};
    test::LogCapture log;
    int rows_ = 0;
};

TEST_F(SelfInstallTest, ABuildSignedByTheMakerIsDownloadedCheckedAndReady) {
    struct Case {
        const char* why;
        bool authenticode;
        std::string file;  // the package as the maker made it
    };
    // The order of signing matters. The Authenticode signature becomes part of the .exe, so it has
    // to be there before signature_of makes the minisign signature over the finished file.
    test::write_tiny_pe(tmp / "tiny.exe");
    code_signing.sign(tmp / "tiny.exe", tmp / "Quorvel_0.2.0_x64-setup.exe");
    test::write_file(tmp / "quorvel_0.2.0_amd64.deb", deb_bytes());
    const Case cases[] = {
        {"a .deb: minisign alone", false, "quorvel_0.2.0_amd64.deb"},
        {"a Windows installer: minisign and Authenticode", true, "Quorvel_0.2.0_x64-setup.exe"},
    };
    for (const Case& c : cases) {
        const fs::path round = row_folder();
        // A new app for each row starts with no recorded events and no update state, so the exact
        // lists compared below belong to this row.
        test::RecordingApp fresh{round};
        server.route("/" + std::string(c.file), {.body_file = tmp / c.file});
        offer("0.2.0", server.url("/" + std::string(c.file)), signature_of(tmp / c.file));
        use(fresh, settings(c.authenticode));

        auto done = self_install::download(fresh);
        ASSERT_TRUE(done) << c.why << ": " << done.error();
        const self_install::Record record = self_install::current(fresh);
        EXPECT_EQ(record.state, self_install::State::Ready) << c.why;
        EXPECT_EQ(record.version, "0.2.0") << c.why;
        ASSERT_TRUE(record.package) << c.why;
        EXPECT_EQ(record.package->filename(), c.file) << c.why;
        EXPECT_EQ(test::read_file(*record.package), test::read_file(tmp / c.file)) << c.why;
        // The package lies two levels below the row's folder, in a directory made for this
        // download, so its grandparent must be the row's folder.
        EXPECT_EQ(record.package->parent_path().parent_path(), round) << c.why << ": a private folder of its own";
        // The mask drops bits such as setgid, which a directory may inherit, and leaves the read,
        // write and search bits. These must be the owner's alone, so that no other user can
        // exchange the package after its check.
        EXPECT_EQ(fs::status(record.package->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
            << c.why;
        std::vector<std::string> seen;
        for (const json& e : fresh.emitted(self_install::state_event)) seen.push_back(e["state"].get<std::string>());
        // The whole list is compared, so a missing, extra or reordered event fails too.
        // "verifying" has to come before "ready", as the page must not offer a package whose
        // checks are still running.
        EXPECT_EQ(seen, (std::vector<std::string>{"downloading", "downloading", "verifying", "ready"})) << c.why;
        auto progress = fresh.emitted(self_install::progress_event);
        ASSERT_FALSE(progress.empty()) << c.why;
        EXPECT_EQ(progress.back()["done"], true) << c.why;
        // The last progress event must report the full file size along with done, or the page
        // would stop short of the end.
        EXPECT_EQ(progress.back()["receivedBytes"], fs::file_size(tmp / c.file)) << c.why;
    }
}

// Every way the package can fail to be the maker's newer build, each refused before it is ready:
// nothing is left to start, the installed program is untouched, and the owner is told why.
TEST_F(SelfInstallTest, RefusedPackagesAreNeverReady) {
    test::write_file(tmp / "quorvel_0.2.0_amd64.deb", deb_bytes());
    test::write_file(tmp / "another.deb", deb_bytes() + "another");
    // One bit is flipped and the length stays 6000, so a comparison of sizes could not notice the
    // change; the signature has to.
    std::string changed = deb_bytes();
    changed[4000] ^= 0x01;
    test::write_file(tmp / "changed.deb", changed);
    test::write_tiny_pe(tmp / "tiny.exe");
    test::CodeSigning stranger{tmp / "stranger"};
    code_signing.sign(tmp / "tiny.exe", tmp / "setup.exe");
    // A valid signature over the unchanged .deb. Rows that should fail for another reason use it,
    // so that the signature cannot be what stops them.
    const std::string good = signature_of(tmp / "quorvel_0.2.0_amd64.deb");

    // The defaults describe a package that would be offered and served normally, and each row
    // names what differs. The signature has no such default value: a row that leaves it out
    // announces none.
    struct Case {
        const char* why;
        std::string version = "0.2.0";
        std::string served = "quorvel_0.2.0_amd64.deb";  // the file the server hands out
        std::string url_scheme = "https";
        std::optional<std::string> signature;  // nullopt: the manifest has none
        std::function<void(self_install::Settings&)> setting = {};
        std::string error;        // the owner's error text contains this
        bool downloaded = false;  // the refused file stays where it was downloaded
    };
    const Case cases[] = {
        {.why = "signed with another key",
         .signature = signature_of(tmp / "quorvel_0.2.0_amd64.deb", "other"),
         .error = "was not started: its signature does not hold (signed with another key than the trusted one",
         .downloaded = true},
        {.why = "one byte changed after signing",
         .served = "changed.deb",
         .signature = good,
         .error = "was not started: its signature does not hold",
         .downloaded = true},
        {.why = "the signature of another file",
         .signature = signature_of(tmp / "another.deb"),
         .error = "was not started: its signature does not hold",
         .downloaded = true},
        {.why = "no signature in the manifest", .signature = std::nullopt, .error = "has no \"signature\""},
        {.why = "an empty signature",
         .signature = "",
         .error = "was not started: its signature is unusable",
         .downloaded = true},
        {.why = "an older version", .version = "0.0.9", .signature = good, .error = "the server offers none"},
        {.why = "the running version", .version = "0.1.0", .signature = good, .error = "the server offers none"},
        {.why = "an http:// address",
         .url_scheme = "http",
         .signature = good,
         .error = "only https:// addresses are allowed"},
        {.why = "larger than a package may be",
         .signature = good,
         .setting = [](self_install::Settings& s) { s.max_bytes = 4096; },
         .error = "The update package is too large: 6000 bytes, at most 4096 are accepted"},
        {.why = "a Windows installer without a code signature",
         .served = "tiny.exe",
         .signature = signature_of(tmp / "tiny.exe"),
         .setting = [](self_install::Settings& s) { s.authenticode = true; },
         .error = "was not started: its code signature could not be verified",
         .downloaded = true},
        {.why = "a Windows installer signed by a publisher not named",
         .served = "setup.exe",
         .signature = signature_of(tmp / "setup.exe"),
         .setting =
             [](self_install::Settings& s) {
                 // The installer's code signature is genuine and its CA is in the extra file, yet
                 // the name in it is not on this list. A valid signature alone is not enough.
                 s.authenticode = true;
                 s.publishers = {"ZELBO d.o.o."};
             },
         .error = "signed by \"Quorvel Test Publisher\"",
         .downloaded = true},
        {.why = "a Windows installer while nobody is named to sign it",
         .served = "setup.exe",
         .signature = signature_of(tmp / "setup.exe"),
         .setting =
             [](self_install::Settings& s) {
                 // An empty list must mean that nobody may sign, not that anyone may. Otherwise a
                 // forgotten setting would switch the publisher check off.
                 s.authenticode = true;
                 s.publishers.clear();
             },
         .error = "who is not in updater_publishers",
         .downloaded = true},
    };
    for (const Case& c : cases) {
        const fs::path round = row_folder();
        test::RecordingApp fresh{round};
        server.route("/pkg/" + c.served, {.body_file = tmp / c.served});
        std::string url = server.url("/pkg/" + c.served);
        // Replaces the five letters of "https" and keeps the host, port and path, so that the
        // scheme is the one thing wrong with the address.
        if (c.url_scheme == "http") url.replace(0, 5, "http");
        offer(c.version, url, c.signature);
        auto s = settings();
        // The row's change has to be made before use(), which hands the settings to the component.
        if (c.setting) c.setting(s);
        use(fresh, s);

        auto done = self_install::download(fresh);
        // A package that was wrongly taken is reported and the loop goes on with the next row. It
        // must not fall through, because done holds no error text to read in that case.
        if (done) {
            ADD_FAILURE() << c.why << ": the package was taken";
            continue;
        }
        EXPECT_NE(done.error().find(c.error), std::string::npos) << c.why << ": " << done.error();
        const self_install::Record record = self_install::current(fresh);
        EXPECT_EQ(record.state, self_install::State::Failed) << c.why;
        // The caller and the page learn of the failure in different ways, through the returned
        // error and through the record, and both must give the same reason.
        EXPECT_EQ(record.error, done.error()) << c.why;
        EXPECT_FALSE(record.package) << c.why << ": nothing is ready to start";
        // The final state alone would not show a package that was "ready" for a moment, so the
        // events are searched as well.
        for (const json& e : fresh.emitted(self_install::state_event)) EXPECT_NE(e["state"], "ready") << c.why;
        // A refused file stays where it was downloaded, for support to look at; nothing else is left.
        std::vector<fs::path> files;
        // The search goes through subfolders, because the download directory's name is not known
        // here. Only files with the served name count, as the app may keep files of its own in the
        // same folder.
        for (const auto& entry : fs::recursive_directory_iterator(round))
            if (entry.is_regular_file() && entry.path().filename() == c.served) files.push_back(entry.path());
        EXPECT_EQ(files.size(), c.downloaded ? 1u : 0u) << c.why;
        if (c.downloaded && files.size() == 1) {
            // The message must give the full path, so that whoever looks into the refusal can find
            // the file.
            EXPECT_NE(done.error().find("The update package " + files[0].string() + " was not started: "),
                      std::string::npos)
                << c.why << ": " << done.error();
        }
    }
}

// The version is asked at each step that could lead to a start, whatever the caller was given.
TEST_F(SelfInstallTest, ADowngradeIsNeverFetchedNorPassed) {
    test::write_file(tmp / "old.deb", deb_bytes());
    server.route("/old.deb", {.body_file = tmp / "old.deb"});
    const std::string signature = signature_of(tmp / "old.deb");
    // None of these is newer than the running 0.1.0. In SemVer order a pre-release such as
    // 0.1.0-rc.1 comes before its release, and build metadata does not count, so 0.1.0+build.7
    // ranks equal. Text that is no version cannot be shown to be newer and is refused as well.
    for (const char* version : {"0.0.9", "0.1.0", "0.1.0-rc.1", "0.1.0+build.7", "not a version"}) {
        // The package is built by hand and not through the manifest, so the reader that would have
        // dropped an old version earlier is not involved. The two functions called below have to
        // refuse it themselves.
        const self_install::Package package{version, server.url("/old.deb"), signature};
        auto fetched = self_install::download_package(package, settings(), {});
        ASSERT_FALSE(fetched) << version;
        EXPECT_NE(fetched.error().find("was not taken"), std::string::npos) << version << ": " << fetched.error();
        // The file and its signature belong together, so the version is the one reason left to
        // refuse it.
        auto passed = self_install::verify_package(tmp / "old.deb", package, settings());
        ASSERT_FALSE(passed) << version;
        EXPECT_NE(passed.error().find("was not taken"), std::string::npos) << version << ": " << passed.error();
    }
    // Ten refusals and not one request: the version is compared before anything is fetched.
    EXPECT_EQ(server.count("/old.deb"), 0);
    // The counterpart to the loop: the same file and signature pass once the version is 0.1.1,
    // which proves that they were not what failed above.
    const self_install::Package newer{"0.1.1", server.url("/old.deb"), signature};
    EXPECT_TRUE(self_install::verify_package(tmp / "old.deb", newer, settings()));
}

TEST_F(SelfInstallTest, AReadyPackageIsNotFetchedAgainAndASecondRequestWaits) {
    test::write_file(tmp / "q.deb", deb_bytes());
    // The limited rate keeps the first download running long enough for the second request to
    // arrive in the middle of it.
    server.route("/q.deb", {.body_file = tmp / "q.deb", .rate_bps = 3000});
    offer("0.2.0", server.url("/q.deb"), signature_of(tmp / "q.deb"));
    use(app, settings());
    // The first download needs its own thread because the call returns only when it has ended. If
    // an ASSERT leaves the test early, the future's destructor still waits for the task, so the
    // app is not destroyed under it.
    auto first = std::async(std::launch::async, [&] { return self_install::download(app); });
    // Once the server has seen the request, the first download is certainly under way. Asking
    // sooner could let the second call win the race.
    ASSERT_TRUE(test::eventually([&] { return server.count("/q.deb") == 1; }));
    auto second = self_install::download(app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Quorvel is already being updated. Wait until it has finished.");
    auto done = first.get();
    ASSERT_TRUE(done) << done.error();
    // The finished package is refused with a different text from the running one, so the page can
    // tell "wait" from "nothing left to do".
    auto again = self_install::download(app);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The new version of Quorvel is already downloaded and checked.");
    // One request in total: neither the second nor the third call reached the server.
    EXPECT_EQ(server.count("/q.deb"), 1);
    EXPECT_EQ(self_install::current(app).state, self_install::State::Ready);
}

TEST_F(SelfInstallTest, ACancelledDownloadKeepsItsPartAndTheNextAttemptContinuesIt) {
    test::write_file(tmp / "q.deb", deb_bytes());
    // The ETag and the range support are what make continuing possible: the next attempt can ask
    // for the missing bytes and know that they belong to the same file.
    server.route("/q.deb", {.body_file = tmp / "q.deb", .etag = "\"q1\"", .ranges = true, .rate_bps = 2000});
    offer("0.2.0", server.url("/q.deb"), signature_of(tmp / "q.deb"));
    use(app, settings());
    auto first = std::async(std::launch::async, [&] { return self_install::download(app); });
    // Cancelling before any byte has arrived would leave no part to keep, so the test waits until
    // progress reports more than zero.
    ASSERT_TRUE(test::eventually([&] {
        auto progress = app.emitted(self_install::progress_event);
        return !progress.empty() && progress.back()["receivedBytes"].get<std::uint64_t>() > 0;
    }));
    auto cancelled = self_install::cancel(app);
    ASSERT_TRUE(cancelled) << cancelled.error();
    // The download thread has to finish first, since it is still on its way out when cancel
    // returns; the record is read after that.
    auto ended = first.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "request cancelled");
    const self_install::Record record = self_install::current(app);
    EXPECT_EQ(record.state, self_install::State::Cancelled);
    EXPECT_TRUE(record.kept);
    EXPECT_FALSE(record.package);
    // Cancelling a second time is an error and not a silent success, because the first cancel
    // already ended the download.
    auto nothing = self_install::cancel(app);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "Quorvel is not being downloaded: there is nothing to cancel.");

    // The same file and ETag are served again without the rate limit, so the kept part is still
    // valid and the rest comes quickly.
    server.route("/q.deb", {.body_file = tmp / "q.deb", .etag = "\"q1\"", .ranges = true});
    auto resumed = self_install::download(app);
    ASSERT_TRUE(resumed) << resumed.error();
    auto answers = server.transfers("/q.deb", 2);
    ASSERT_EQ(answers.size(), 2u);
    // 206 is HTTP's Partial Content. A plain 200 here would mean that the whole package was
    // fetched again from its first byte.
    EXPECT_EQ(answers[1].status, 206);
    // Comparing all the bytes shows that the kept part and the rest were joined at the right
    // place, with nothing doubled or left out.
    EXPECT_EQ(test::read_file(*self_install::current(app).package), test::read_file(tmp / "q.deb"));
}

// The tray's Quit while the program's own update downloads does not cut it off unasked: the window
// shows and the page is asked, as for the applications' downloads.
TEST_F(SelfInstallTest, QuitWhileTheUpdateDownloadsAsksTheOwnerFirst) {
    test::write_file(tmp / "q.deb", deb_bytes());
    server.route("/q.deb", {.body_file = tmp / "q.deb", .etag = "\"q1\"", .ranges = true, .rate_bps = 2000});
    offer("0.2.0", server.url("/q.deb"), signature_of(tmp / "q.deb"));
    use(app, settings());
    auto first = std::async(std::launch::async, [&] { return self_install::download(app); });
    // Quit has to come while the download is running, and the first progress event proves that it
    // has begun.
    ASSERT_TRUE(test::eventually([&] { return !app.emitted(self_install::progress_event).empty(); }));
    on_tray_menu_event(app, "quit");
    EXPECT_TRUE(app.exit_codes.empty());
    auto asked = app.emitted("quit-requested");
    ASSERT_EQ(asked.size(), 1u);
    // The page is told that the program's own update is what would be interrupted. The list of
    // operations is empty, because no application is being downloaded here.
    EXPECT_EQ(asked[0]["selfUpdate"], true);
    EXPECT_EQ(asked[0]["operations"], nlohmann::json::array());
    ASSERT_TRUE(self_install::cancel(app));
    // Waits for the download to end, not just for the cancel to be accepted. A Quit sent too early
    // would ask the owner once more.
    ASSERT_FALSE(first.get());

    // Once it has stopped, Quit quits.
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    EXPECT_EQ(app.emitted("quit-requested").size(), 1u);
}

// "Install now" checks the ready installer again while it holds it, starts it once with "/S" and
// "/UPDATE" (silent, and the new version started when it is done) through the platform's start
// (here a recording wine first on PATH) and quits; a package that changed or went away after its
// check is not started, and the program goes on.
TEST_F(SelfInstallTest, InstallNowStartsOnlyTheInstallerAsItWasChecked) {
    test::write_tiny_pe(tmp / "tiny.exe");
    code_signing.sign(tmp / "tiny.exe", tmp / "setup.exe");
    server.route("/setup.exe", {.body_file = tmp / "setup.exe"});
    offer("0.2.0", server.url("/setup.exe"), signature_of(tmp / "setup.exe"));
    struct Case {
        const char* why;
        // Runs between the successful check and the start, the gap in which a file on disk can
        // still change.
        std::function<void(const fs::path&)> after_check;
        std::string error;  // empty: started
    };
    const Case cases[] = {
        {"as it was checked", [](const fs::path&) {}, ""},
        {"one byte changed after the check",
         [](const fs::path& file) {
             std::string bytes = test::read_file(file);
             // Flips one bit at offset 513 and keeps the length, so the file still looks like the
             // checked one until its signature is verified again.
             bytes[0x201] ^= 0x01;
             test::write_file(file, bytes);
         },
         "was not started: its signature does not hold"},
        {"removed after the check", [](const fs::path& file) { fs::remove(file); },
         "was not started: it cannot be opened"},
    };
    for (const Case& c : cases) {
        const fs::path round = row_folder();
        test::RecordingApp fresh{round};
        use(fresh, settings(true));
        test::FakeWine wine(round / "bin");
        // Before any download there is nothing to start, and that is refused with its own message
        // without disturbing the download that follows.
        auto early = self_install::install_now(fresh);
        ASSERT_FALSE(early) << c.why;
        EXPECT_EQ(early.error(), "There is no checked new version of Quorvel to install.") << c.why;
        auto ready = self_install::download(fresh);
        ASSERT_TRUE(ready) << c.why << ": " << ready.error();
        // The path is copied while the record still holds it, since a failed start may clear it
        // and the messages below need it.
        const fs::path package = *self_install::current(fresh).package;
        c.after_check(package);

        auto started = self_install::install_now(fresh);
        if (!c.error.empty()) {
            ASSERT_FALSE(started) << c.why;
            EXPECT_NE(started.error().find("The update package " + package.string() + " " + c.error), std::string::npos)
                << c.why << ": " << started.error();
            // That nothing started can only be shown by waiting a while. 300 ms gives a wrongly
            // started installer time to leave its record.
            EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300))) << c.why;
            EXPECT_EQ(self_install::current(fresh).state, self_install::State::Failed) << c.why;
            EXPECT_TRUE(fresh.exit_codes.empty()) << c.why << ": the program goes on";
            continue;
        }
        ASSERT_TRUE(started) << c.why << ": " << started.error();
        EXPECT_EQ(wine.started(), (std::vector<std::string>{package.string(), "/S", "/UPDATE"})) << c.why;
        EXPECT_EQ(self_install::current(fresh).state, self_install::State::Started) << c.why;
        // Exit code 0 is asked for once, and after a successful start only; in the failing rows
        // the list stays empty.
        EXPECT_EQ(fresh.exit_codes, std::vector<int>{0}) << c.why << ": the program quits for the installer";

        // Never twice: neither the same file nor a new download in this run.
        fs::remove(wine.record());
        auto again = self_install::install_now(fresh);
        ASSERT_FALSE(again) << c.why;
        EXPECT_EQ(again.error(), "The new version of Quorvel is already being installed.") << c.why;
        auto fetch = self_install::download(fresh);
        ASSERT_FALSE(fetch) << c.why;
        EXPECT_EQ(fetch.error(), "The new version of Quorvel is already being installed.") << c.why;
        EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300))) << c.why;
    }
}

// "When I quit": the checked installer runs when the owner quits, silently and without starting
// the program again (the owner is quitting), checked again first; taken back or never chosen,
// quitting starts nothing. The quit itself is the caller's: nothing here asks the program to exit.
TEST_F(SelfInstallTest, TheOwnersChoiceToInstallAtQuitStartsTheCheckedInstallerThen) {
    test::write_tiny_pe(tmp / "tiny.exe");
    code_signing.sign(tmp / "tiny.exe", tmp / "setup.exe");
    server.route("/setup.exe", {.body_file = tmp / "setup.exe"});
    offer("0.2.0", server.url("/setup.exe"), signature_of(tmp / "setup.exe"));
    // Each row plays the owner's choices on a ready package and then quits. What starts and which
    // state remains depends on the last choice and on whether the file still matches its
    // signature.
    struct Case {
        const char* why;
        std::vector<bool> choices;  // what the owner chose, in order, once the package is ready
        bool change_after_check;
        bool starts;
        self_install::State after;
    };
    const Case cases[] = {
        {"chosen", {true}, false, true, self_install::State::Started},
        {"never chosen", {}, false, false, self_install::State::Ready},
        {"chosen and taken back", {true, false}, false, false, self_install::State::Ready},
        {"chosen, but a byte changed after the check", {true}, true, false, self_install::State::Failed},
    };
    for (const Case& c : cases) {
        const fs::path round = row_folder();
        test::RecordingApp fresh{round};
        use(fresh, settings(true));
        test::FakeWine wine(round / "bin");
        // The choice cannot be made in advance: without a checked package there is nothing it
        // could refer to.
        auto early = self_install::set_install_at_quit(fresh, true);
        ASSERT_FALSE(early) << c.why;
        EXPECT_EQ(early.error(), "There is no checked new version of Quorvel to install.") << c.why;
        ASSERT_TRUE(self_install::download(fresh)) << c.why;
        const fs::path package = *self_install::current(fresh).package;
        for (bool on : c.choices) ASSERT_TRUE(self_install::set_install_at_quit(fresh, on)) << c.why;
        // The page shows the choice from this field. It follows the last entry, so {true, false}
        // gives false, and so does a row without any choice.
        EXPECT_EQ(nlohmann::json(self_install::to_json(self_install::current(fresh)))["atQuit"],
                  !c.choices.empty() && c.choices.back())
            << c.why;
        if (c.change_after_check) {
            std::string bytes = test::read_file(package);
            bytes[0x201] ^= 0x01;
            test::write_file(package, bytes);
        }

        auto quit = self_install::install_at_quit(fresh);
        // Having nothing to install counts as success, so that an ordinary quit reports no error.
        // Only the package that changed after its check returns one.
        EXPECT_EQ(quit.has_value(), !c.change_after_check) << c.why;
        // There is no "/UPDATE" here, unlike with "Install now": that switch would start the new
        // version just after the owner has quit.
        if (c.starts) EXPECT_EQ(wine.started(), (std::vector<std::string>{package.string(), "/S"})) << c.why;
        else EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300))) << c.why;
        // When nothing was started the package stays Ready, so it can still be installed later; a
        // changed file moves the state to Failed.
        EXPECT_EQ(self_install::current(fresh).state, c.after) << c.why;
        EXPECT_TRUE(fresh.exit_codes.empty()) << c.why;
    }
}

// On Linux the choice does not exist: a .deb is the administrator's to install.
TEST_F(SelfInstallTest, ADebCannotBeInstalledAtQuit) {
    test::write_file(tmp / "q.deb", deb_bytes());
    server.route("/q.deb", {.body_file = tmp / "q.deb"});
    offer("0.2.0", server.url("/q.deb"), signature_of(tmp / "q.deb"));
    use(app, settings());
    test::FakeWine wine(tmp / "bin");
    ASSERT_TRUE(self_install::download(app));
    auto refused = self_install::set_install_at_quit(app, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A .deb package is installed by the administrator with its command.");
    // The refused choice must not have been stored. Quitting then finds nothing to do, succeeds
    // and leaves the package Ready.
    EXPECT_TRUE(self_install::install_at_quit(app));
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300)));
    EXPECT_EQ(self_install::current(app).state, self_install::State::Ready);
}

// On Linux nothing is started: the page shows the ready .deb's place and the administrator's
// command, with the path quoted for the shell whatever it holds.
TEST_F(SelfInstallTest, ADebIsLeftToTheAdministratorsCommand) {
    test::write_file(tmp / "q.deb", deb_bytes());
    server.route("/q.deb", {.body_file = tmp / "q.deb"});
    offer("0.2.0", server.url("/q.deb"), signature_of(tmp / "q.deb"));
    use(app, settings());
    test::FakeWine wine(tmp / "bin");
    ASSERT_TRUE(self_install::download(app));
    auto refused = self_install::install_now(app);
    // This refusal is about the kind of package and not about its contents, so the state stays
    // Ready and the command remains on offer.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A .deb package is installed by the administrator with its command.");
    EXPECT_EQ(self_install::current(app).state, self_install::State::Ready);
    const auto record = nlohmann::json(self_install::to_json(self_install::current(app)));
    // The command is built from the real path of this download, so the administrator can paste it
    // without changing anything.
    EXPECT_EQ(record["command"], "sudo apt install '" + self_install::current(app).package->string() + "'");
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300)));

    // Within single quotes the shell expands nothing, so spaces, $(...) and backticks stay plain
    // text. The single quote itself cannot stand inside them: the text is closed, an escaped quote
    // is added and the text is opened again, which turns it's into 'it'\''s'.
    struct Case {
        const char* path;
        const char* command;
    } cases[] = {
        {"/tmp/quorvel-download-a/quorvel_0.2.0_amd64.deb",
         "sudo apt install '/tmp/quorvel-download-a/quorvel_0.2.0_amd64.deb'"},
        {"/home/shop owner/tmp/q.deb", "sudo apt install '/home/shop owner/tmp/q.deb'"},
        {"/tmp/it's/q.deb", "sudo apt install '/tmp/it'\\''s/q.deb'"},
        {"/tmp/$(reboot)/`x`.deb", "sudo apt install '/tmp/$(reboot)/`x`.deb'"},
    };
    for (const Case& c : cases) EXPECT_EQ(self_install::linux_command(c.path), c.command) << c.path;
}

}  // namespace
}  // namespace quorvel
