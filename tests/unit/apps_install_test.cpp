/*
 * Exercises the way from an app id to a started installer: naming and cleaning the file, encoding
 * the address, fetching it with resumable parts, checking the code signature and handing it to a
 * fake `wine`. Most tests share a fixture that builds a local HTTPS server, a temporary folder and
 * a config pointing at both anew for each test. A test sets the server's routes, calls the code,
 * then compares the result with the files left in the temporary folder, the server's request log
 * and what `wine` recorded. Tests of continued downloads call twice for one address and carry
 * state between the calls through the download folders, so they clear those folders between cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "apps_manager/apps_manager.h"
#include "apps_manager/installer.h"
#include "platform/exit_signal.h"
#include "platform/process.h"
#include "support/https_server.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace quorvel::apps_manager {
namespace {

namespace fs = std::filesystem;

// Query and fragment are cut off before the last slash is looked for, so the slash in "?x=/y.exe"
// names nothing. The segment is returned raw: "%20" is not decoded and the colon in "a:b.exe"
// stays, because removing such characters is left to clean_file_name. An address without a usable
// last segment gives the id joined to the suffix.
TEST(InstallerName, LastSegmentOfTheUrlOrTheFallback) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://dist.example/setup/ZELBOPOS-Setup.exe", "ZELBOPOS-Setup.exe"},
        {"https://dist.example/setup/ZELBOPOS-Setup.exe?token=1#frag", "ZELBOPOS-Setup.exe"},
        {"https://dist.example/a/My%20Setup.exe", "My%20Setup.exe"},
        {"https://dist.example/a/b/../c.exe", "c.exe"},
        {"https://dist.example/a:b.exe", "a:b.exe"},
        {"https://dist.example/setup/", "zelbopos-installer"},
        {"https://dist.example", "zelbopos-installer"},
        {"https://dist.example?x=/y.exe", "zelbopos-installer"},
        {"not a url", "zelbopos-installer"},
        {"", "zelbopos-installer"},
        {"mailto:setup@dist.example", "zelbopos-installer"},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(installer_file_name(url, "zelbopos", "-installer"), want) << url;
    // The suffix comes from the caller, so an install and an update of the same app get different
    // fallback names.
    EXPECT_EQ(installer_file_name("https://dist.example/", "zelbopos", "-update"), "zelbopos-update");
}

// Forbidden characters are dropped, not replaced, so "..\..\x.exe" becomes "....x.exe", one
// harmless name without separators. An empty result means that nothing usable was left and the
// caller has to take its fallback.
TEST(InstallerName, CleaningKeepsTheFileInsideItsFolder) {
    // 253 + 2 + 5 bytes make 260. The limit of 255 falls exactly behind the two-byte character, so
    // it is kept whole.
    const std::string long_name = std::string(253, 'a') + "\xc5\xbe" + "b.exe";  // ž ends at byte 255
    // 254 + 2 + 4 bytes also make 260, but here the limit falls inside the two-byte character, so
    // the cut has to step back to 254 or leave half a character.
    const std::string longer = std::string(254, 'a') + "\xc5\xbe" + ".exe";      // ž would end at byte 256
    std::string zh150;
    for (int i = 0; i < 150; ++i) zh150 += "\xc5\xbe";
    // Device names are matched in any case and on the part before the first dot: "lpt0.tar.gz" is
    // refused, while "com10.exe", "lpt.exe" and "xcon.exe" pass. Some literals are split because a
    // hex escape takes every hex digit that follows: "\x01b" would be one escape, not a control
    // character and a "b". Strings holding a NUL give their length, since the constructor would
    // otherwise stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"ZELBOPOS-Setup.exe", "ZELBOPOS-Setup.exe"},
        {"a:b.exe", "ab.exe"},
        {"..\\..\\x.exe", "....x.exe"},
        {"a/../../b.exe", "a....b.exe"},
        {"/etc/passwd", "etcpasswd"},
        {R"(w?h<a>t\is:t*h|i"s.exe)", "whatisthis.exe"},
        {"..", ""},
        {".", ""},
        {"....", ""},
        {"../..", ""},
        {"CON", ""},
        {"con", ""},
        {"Con.exe", ""},
        {"com1.exe", ""},
        {"COM9", ""},
        {"lpt0.tar.gz", ""},
        {"nul.txt", ""},
        {"aux", ""},
        {"prn.exe", ""},
        {"console.exe", "console.exe"},
        {"com10.exe", "com10.exe"},
        {"lpt.exe", "lpt.exe"},
        {"xcon.exe", "xcon.exe"},
        {std::string("a\x01"
                     "b\x1f"
                     "c\x7f"
                     "d.exe"),
         "ab"
         "c\x7f"
         "d.exe"},
        {std::string("tab\there\nnew.exe"), "tabherenew.exe"},
        {std::string("nul\0byte.exe", 12), "nulbyte.exe"},
        {"c1\xc2\x80"
         "c1\xc2\x9f"
         "end\xc2\xa0.exe",
         "c1c1end\xc2\xa0.exe"},  // U+0080, U+009F go; U+00A0 stays
        {"setup.exe. . .", "setup.exe"},
        {"setup.exe   ", "setup.exe"},
        {" leading.exe", " leading.exe"},
        {"\xc5\xbe"
         "eleznica.exe",
         "\xc5\xbe"
         "eleznica.exe"},
        {long_name, long_name.substr(0, 255)},
        {longer, longer.substr(0, 254)},
        {std::string(300, 'x'), std::string(255, 'x')},
        {zh150, zh150.substr(0, 254)},  // 300 bytes of two-byte characters: 127 of them fit
        // Found by fuzzing (tests/fuzz): Windows opens "COM9 " as COM9, so device names are looked
        // for after the trailing dots and spaces are gone; a cut must not leave a trailing dot;
        // dropping a control character must not join invalid bytes into a C1 control.
        {std::string("COM9\x01\0\0 ", 8), ""},
        {"nul ", ""},
        {std::string(254, 'x') + ". y.exe", std::string(254, 'x')},
        {std::string(254, 'x') + " " + std::string(10, 'y'), std::string(254, 'x')},
        {std::string("a\xc2\0\x80", 4) + "b.exe", "ab.exe"},
    };
    for (const auto& [in, want] : cases) {
        const std::string got = clean_file_name(in);
        EXPECT_EQ(got, want) << "[" << in << "]";
        // The limit counts bytes, not characters, as Linux file systems usually do for a single
        // name.
        EXPECT_LE(got.size(), 255u);
        EXPECT_EQ(got.find_first_of("/\\"), std::string::npos);
        // A second pass must find nothing more to do, which catches rules applied in the wrong
        // order. If trailing dots were trimmed before the cut, 254 letters followed by ". y.exe"
        // would end in a dot after the cut, and the second pass would shorten it again.
        EXPECT_EQ(clean_file_name(got), got) << "[" << in << "] cleaned twice";
    }
}

// The distribution server, a private Wine prefix, a private temporary folder, a trusted test CA
// for code signing and a `wine` that only records what it was asked to start.
class AppsInstall : public ::testing::Test {
protected:
    // Points the Wine prefix and the temporary folder at places under tmp, builds the config from
    // the defaults, and leaves two programs for the tests to serve: tiny.exe without a signature
    // and signed.exe with one.
    void SetUp() override {
        ::setenv("WINEPREFIX", (tmp / "prefix").c_str(), 1);
        // The folder has to exist before a test calls folders(), whose directory iterator throws
        // when it is missing.
        fs::create_directories(downloads());
        ::setenv("TMPDIR", downloads().c_str(), 1);
        config = *load_config(default_config_json(), std::nullopt);
        // Manifests are looked up below this address, which is why the tests can route paths such
        // as "/ZELBOPOS/.latest.json" on their own server.
        config.distribution_base_url = server.url("");
        // One file holds both CAs: the server's for TLS and the publisher's for code signing.
        test::write_file(tmp / "cas.pem", test::read_file(server.ca_file()) + test::read_file(signing.ca_file()));
        config.tls_extra_ca_file = tmp / "cas.pem";
        test::write_tiny_pe(tmp / "tiny.exe");
        // The signed program goes to a second file, so tiny.exe stays unsigned for the test that
        // needs an installer without a signature.
        signing.sign(tmp / "tiny.exe", tmp / "signed.exe");
    }
    // The environment belongs to the whole process. Values left behind would point a later test
    // without this fixture at folders of a test that is over.
    void TearDown() override {
        ::unsetenv("WINEPREFIX");
        ::unsetenv("TMPDIR");
    }

    fs::path downloads() const { return tmp / "downloads"; }
    // The download folders under the temporary folder, each made for one download.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        // Only names with the download prefix count, so files that a test puts beside the folders
        // do not disturb the number of downloads it expects.
        for (const auto& entry : fs::directory_iterator(downloads()))
            if (entry.path().filename().string().starts_with(download_folder_prefix)) out.push_back(entry.path());
        // Oldest first, by the time an entry was last added to or removed from the folder, so that
        // folders().back() is the latest download.
        std::sort(out.begin(), out.end(),
                  [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
        return out;
    }
    // Makes zelbopos count as installed by placing its program file in the test's Wine prefix.
    // Updates need this, because they stop with "App is not installed." before any request
    // otherwise.
    void install_pos() {
        fs::path dir = tmp / "prefix" / "drive_c" / "Program Files" / "ZELBO POS";
        fs::create_directories(dir);
        test::write_file(dir / "ZELBOPOS.exe", "MZ");
    }
    // The address is pasted into the JSON text without escaping, so it must not hold a quote or a
    // backslash.
    void serve_manifest(const std::string& app_path, const std::string& installer_url) {
        server.route(app_path, {.body = R"({"versionLabel": "5121", "platforms": {"windows": {"url": ")" +
                                        installer_url + R"("}}})"});
    }
    void serve_installer(const std::string& path, const fs::path& file) { server.route(path, {.body_file = file}); }

    // Has to stay the first member: signing and wine build their paths from it in their
    // initialisers, and members are built in the order of declaration and destroyed in reverse.
    test::TempDir tmp;
    test::HttpsServer server;
    test::CodeSigning signing{tmp / "signing"};
    test::FakeWine wine{tmp / "bin"};
    Config config;
};

// The cases fail at successive steps, from the id through the manifest to the download and its
// destination. The request counts show that nothing behind the failing step was tried.
TEST_F(AppsInstall, FailuresStopAtTheFirstProblemWithItsMessage) {
    // Without this the update cases for zelbopos would all stop at the installed check and never
    // reach the failure they are about.
    install_pos();
    const std::string manifest_url = server.url("/ZELBOPOS/.latest.json");
    // One failure: whether to update or install, the id, how to prepare the server or the
    // environment, the exact error text, and how many requests the call may add for the manifest
    // and the installer.
    struct Case {
        const char* name;
        bool update;
        const char* id;
        std::function<void()> arrange;
        std::string message;
        int manifest_requests;
        int download_requests;
    };
    // Ids are compared with their case, so "ZELBOPOS" is unknown although "zelbopos" exists. A
    // manifest that lists only another platform is valid and gives a different message from one
    // whose Windows entry lacks its address.
    const Case cases[] = {
        {"unknown id", false, "abc", [] {}, "Unknown app id: abc", 0, 0},
        {"unknown id in another case", true, "ZELBOPOS", [] {}, "Unknown app id: ZELBOPOS", 0, 0},
        {"update of an app that is not installed", true, "zelbooffice", [] {}, "App is not installed.", 0, 0},
        {"manifest missing", false, "zelbopos", [&] { server.route("/ZELBOPOS/.latest.json", {.status = 404}); },
         "Manifest fetch failed: " + manifest_url + " (404 Not Found)", 1, 0},
        {"manifest undecodable", true, "zelbopos",
         [&] { server.route("/ZELBOPOS/.latest.json", {.body = R"({"platforms": {"windows": {}}})"}); },
         "error decoding response body: platform \"windows\" has no \"url\"", 1, 0},
        {"no Windows URL", false, "zelbopos",
         [&] {
             server.route("/ZELBOPOS/.latest.json",
                          {.body = R"({"versionLabel": "1", "platforms": {"linux": {"url": "https://h/x"}}})"});
         },
         "Manifest missing download URL for this OS", 1, 0},
        {"download missing", true, "zelbopos",
         [&] {
             serve_manifest("/ZELBOPOS/.latest.json", server.url("/setup/ZELBOPOS-Setup.exe"));
             server.route("/setup/ZELBOPOS-Setup.exe", {.status = 404});
         },
         "Download failed: " + server.url("/setup/ZELBOPOS-Setup.exe") + " (404 Not Found)", 1, 1},
        {"destination not writable", false, "zelbopos",
         [&] {
             serve_manifest("/ZELBOPOS/.latest.json", server.url("/setup/ZELBOPOS-Setup.exe"));
             serve_installer("/setup/ZELBOPOS-Setup.exe", tmp / "signed.exe");
             // A path below a regular file fails with ENOTDIR, whose text is the message expected
             // here. Unlike a folder without write permission, this also fails for root. The
             // installer is not requested at all in this case, so the folder has to be made before
             // the download starts.
             test::write_file(tmp / "a-file", "x");
             ::setenv("TMPDIR", (tmp / "a-file" / "tmp").c_str(), 1);
         },
         "Not a directory", 1, 0},
    };
    for (const Case& c : cases) {
        // Both routes go back to an error before each case, so that a request the case did not
        // prepare for fails instead of being served by the previous case's answer.
        server.route("/ZELBOPOS/.latest.json", {.status = 500});
        server.route("/setup/ZELBOPOS-Setup.exe", {.status = 500});
        // The server's counts run on through the whole test, so each case compares the difference
        // from here.
        const int manifests_before = server.count("/ZELBOPOS/.latest.json");
        const int downloads_before = server.count("/setup/ZELBOPOS-Setup.exe");
        c.arrange();
        // TMPDIR is put back directly after the call and before the assertions, because a failing
        // ASSERT leaves the test at once and the folder checks need the normal place.
        auto result = c.update ? update_app(config, c.id) : install_app(config, c.id);
        ::setenv("TMPDIR", downloads().c_str(), 1);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.message) << c.name;
        EXPECT_EQ(server.count("/ZELBOPOS/.latest.json") - manifests_before, c.manifest_requests) << c.name;
        EXPECT_EQ(server.count("/setup/ZELBOPOS-Setup.exe") - downloads_before, c.download_requests) << c.name;
        EXPECT_EQ(server.count("/ZELBOOffice/.latest.json"), 0) << c.name;
    }
    // Absence needs a short wait: a program started in the background might record itself only
    // after the call has returned.
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(200)));
    // Even the case that reached the installer's address and got a 404 must have removed the
    // folder it made for the download.
    EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST(InstallerStart, TheInstallerGetsSigpipeBackAtItsDefault) {
    test::TempDir tmp;
    test::FakeWine wine{tmp / "bin"};
    // The program ignores SIGPIPE from its first line on, and an ignored signal is inherited.
    platform::ignore_broken_pipes();
    // No setup.exe is written here. The start still has to succeed, because the program launched
    // is `wine`, with the path as its argument.
    auto started = platform::start_windows_program(tmp / "setup.exe");
    ASSERT_TRUE(started) << started.error();
    // Has to come before the signal check, since what the program had ignored is known only once
    // it has run.
    ASSERT_TRUE(wine.started());
    EXPECT_FALSE(wine.had_ignored(SIGPIPE));
}

TEST_F(AppsInstall, InstallDownloadsVerifiesAndStartsEvenWhenAlreadyCurrent) {
    install_pos();  // installing does not look at what is there
    // The query belongs to the request but not to the file name: the file expected below is plain
    // "ZELBOPOS-Setup.exe".
    serve_manifest("/ZELBOPOS/.latest.json", server.url("/setup/ZELBOPOS-Setup.exe?build=5121"));
    serve_installer("/setup/ZELBOPOS-Setup.exe", tmp / "signed.exe");
    // With a umask of 0 a file made with default permissions would be open to everybody, so the
    // modes checked below can only come from the code itself. The old value is restored before the
    // first assertion can leave the test.
    const mode_t old_umask = ::umask(0);  // whatever the umask, nobody else may touch the file
    auto result = install_app(config, "zelbopos");
    ::umask(old_umask);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(folders().size(), 1u);
    const fs::path dest = folders()[0] / "ZELBOPOS-Setup.exe";
    // The recorded arguments are exactly one, the full path of the downloaded file.
    EXPECT_EQ(wine.started(), (std::vector<std::string>{dest.string()}));
    EXPECT_EQ(test::read_file(dest), test::read_file(tmp / "signed.exe"));
    // Only the installer is left behind: no partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders()[0]), fs::directory_iterator()), 1);
    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat(folders()[0].c_str(), &folder), 0);
    ASSERT_EQ(::stat(dest.c_str(), &file), 0);
    // The mask 07777 covers the setuid, setgid and sticky bits too, so none of them may be set
    // either.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
}

TEST_F(AppsInstall, TwoDownloadsOfTheSameNameNeverShareAFile) {
    // The contents differ while the names agree, so a download that overwrote or reused the
    // other's file would show in the comparison at the end.
    const std::string other = "MZ another program of the same name";
    test::write_file(tmp / "other.exe", other);
    serve_installer("/a/Setup.exe", tmp / "signed.exe");
    serve_installer("/b/Setup.exe", tmp / "other.exe");
    const http::Options options = request_options(config);
    auto first = download_installer(server.url("/a/Setup.exe"), "zelbopos", "Setup.exe", "zelbopos-installer", options);
    auto second =
        download_installer(server.url("/b/Setup.exe"), "zelbooffice", "Setup.exe", "zelbooffice-installer", options);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "Setup.exe");
    EXPECT_EQ(second->filename(), "Setup.exe");
    // Equal file names are fine because each download gets a folder of its own.
    EXPECT_NE(first->parent_path(), second->parent_path());
    // Both files are read only after the second download has finished; reading the first one
    // earlier would miss a later overwrite.
    EXPECT_EQ(test::read_file(*first), test::read_file(tmp / "signed.exe"));
    EXPECT_EQ(test::read_file(*second), other);
}

TEST_F(AppsInstall, NamesThatCleanToNothingOrAreLongStillWork) {
    serve_installer("/setup/CON.exe", tmp / "signed.exe");
    // 251 + 4 bytes reach the 255 byte limit exactly, so the final name must come through uncut,
    // and whatever name the file has while it arrives must fit as well.
    const std::string long_name = std::string(251, 'x') + ".exe";  // 255 bytes
    serve_installer("/setup/" + long_name, tmp / "signed.exe");
    // Left is the name in the address, which is also the name asked for; right is the name on
    // disk. "CON.exe" and "..." clean to nothing and take the fallback.
    const std::pair<std::string, std::string> cases[] = {
        {"CON.exe", "zelbopos-installer"},
        {"...", "zelbopos-installer"},
        {long_name, long_name},
        {std::string(231, 'y'), std::string(231, 'y')},
    };
    // Three dots are an ordinary path segment. Only "." and ".." are resolved away by URL rules,
    // so this request reaches the server as written.
    serve_installer("/setup/...", tmp / "signed.exe");
    serve_installer("/setup/" + std::string(231, 'y'), tmp / "signed.exe");
    for (const auto& [served, want] : cases) {
        auto path = download_installer(server.url("/setup/" + served), "zelbopos", served, "zelbopos-installer",
                                       request_options(config));
        ASSERT_TRUE(path) << served.size() << ": " << path.error();
        EXPECT_EQ(path->filename().string(), want);
        EXPECT_EQ(test::read_file(*path), test::read_file(tmp / "signed.exe"));
    }
}

// The address and the file name are treated apart: the request carries the escaped form, the file
// on disk keeps the space and the accented letter.
TEST_F(AppsInstall, AnAddressWithSpacesOrNonAsciiIsRequestedEncoded) {
    // The route is registered in its escaped form, so a request sent with raw bytes would not be
    // counted under it.
    serve_installer("/setup/ZELBO%20POS%20Setup%C3%A9.exe", tmp / "signed.exe");
    auto path = download_installer(server.url("/setup/ZELBO POS Setup\xc3\xa9.exe"), "zelbopos",
                                   "ZELBO POS Setup\xc3\xa9.exe", "zelbopos-installer", request_options(config));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(server.count("/setup/ZELBO%20POS%20Setup%C3%A9.exe"), 1);
    EXPECT_EQ(path->filename().string(), "ZELBO POS Setup\xc3\xa9.exe");
}

// Works byte by byte, so the two UTF-8 bytes of an accented letter become "%C3%A9". A percent sign
// is kept only when two hex digits follow: "%20" stays, "%4" becomes "%254". Characters with a
// meaning in the address, such as "?", "&", "=" and "#", are left alone.
TEST(InstallerUrl, EncodedAsABrowserWould) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/setup/ZELBOPOS-Setup.exe", "https://h/setup/ZELBOPOS-Setup.exe"},
        {"https://h/a b.exe", "https://h/a%20b.exe"},
        {"https://h/My%20Setup.exe", "https://h/My%20Setup.exe"},  // escapes kept
        {"https://h/100%.exe", "https://h/100%25.exe"},            // a lone % is encoded
        {"https://h/%4", "https://h/%254"},
        {"https://h/Nam\xc3\xa9.exe", "https://h/Nam%C3%A9.exe"},
        {"https://h/a\"<>\\^`{|}.exe", "https://h/a%22%3C%3E%5C%5E%60%7B%7C%7D.exe"},
        {"https://h/a\tb\x7f", "https://h/a%09b%7F"},
        {"https://h/s.exe?x=1&y=a b#frag", "https://h/s.exe?x=1&y=a%20b#frag"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(encode_url_for_request(in), want) << in;
}

// The clearing is a side effect of starting any download. It must take expired folders with their
// whole contents and spare recent ones, links, and files without the prefix.
TEST_F(AppsInstall, FoldersOfEarlierDownloadsGoAfterADay) {
    serve_installer("/setup/ZELBOPOS-Setup.exe", tmp / "signed.exe");
    const fs::path old_folder = downloads() / (std::string(download_folder_prefix) + "old");
    const fs::path recent = downloads() / (std::string(download_folder_prefix) + "recent");
    const fs::path link = downloads() / (std::string(download_folder_prefix) + "link");
    const fs::path kept_elsewhere = tmp / "elsewhere";
    // A nested folder, so that the removal has to be recursive.
    fs::create_directories(old_folder / "inner");
    test::write_file(old_folder / "inner" / "Setup.exe", "old");
    fs::create_directories(recent);
    fs::create_directories(kept_elsewhere);
    // The link has the prefix and its target is made two days old below. Code that followed links
    // would see an expired folder and could empty a place outside the temporary folder.
    fs::create_directory_symlink(kept_elsewhere, link);
    test::write_file(downloads() / "unrelated.txt", "another program's file");
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // The time is set after the folder was filled, because adding an entry renews a folder's time
    // and would make it look recent.
    fs::last_write_time(old_folder, two_days_ago);
    fs::last_write_time(kept_elsewhere, two_days_ago);
    auto path = download_installer(server.url("/setup/ZELBOPOS-Setup.exe"), "zelbopos", "ZELBOPOS-Setup.exe", "x",
                                   request_options(config));
    ASSERT_TRUE(path) << path.error();
    EXPECT_FALSE(fs::exists(old_folder));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(kept_elsewhere));
    EXPECT_TRUE(fs::exists(downloads() / "unrelated.txt"));
    EXPECT_TRUE(fs::exists(*path));
}

TEST_F(AppsInstall, UpdateWithoutFileNameInTheUrlUsesTheFallbackInAFolderOfItsOwn) {
    install_pos();
    // The address ends in a slash, so it gives no name and the update falls back to
    // "zelbopos-update".
    serve_manifest("/ZELBOPOS/.latest.json", server.url("/setup/"));
    serve_installer("/setup/", tmp / "signed.exe");
    // A file of the same name in the temporary folder, another program's or an older download,
    // is neither used nor replaced.
    test::write_file(downloads() / "zelbopos-update", "an older download");
    auto result = update_app(config, "zelbopos");
    ASSERT_TRUE(result) << result.error();
    // The older file lies beside the download folders and has no prefix, so it is not counted
    // here.
    ASSERT_EQ(folders().size(), 1u);
    const fs::path dest = folders()[0] / "zelbopos-update";
    EXPECT_EQ(wine.started(), (std::vector<std::string>{dest.string()}));
    EXPECT_EQ(test::read_file(dest), test::read_file(tmp / "signed.exe"));
    EXPECT_EQ(test::read_file(downloads() / "zelbopos-update"), "an older download");
}

// Covers a program without a signature and one altered after signing. Both arrive complete, so the
// download succeeds and the refusal comes from the check that follows it.
TEST_F(AppsInstall, AnInstallerWithoutValidSignatureIsKeptButNeverStarted) {
    std::string changed = test::read_file(tmp / "signed.exe");
    // Flips a single bit at offset 0x201 (513): the file keeps its size and differs from
    // signed.exe in one byte only.
    changed[0x201] ^= 0x01;
    test::write_file(tmp / "changed.exe", changed);
    serve_manifest("/ZELBOOffice/.latest.json", server.url("/office/Setup.exe"));
    for (const fs::path& served : {tmp / "tiny.exe", tmp / "changed.exe"}) {
        serve_installer("/office/Setup.exe", served);
        auto result = install_app(config, "zelbooffice");
        ASSERT_FALSE(result) << served;
        // Kept in its own folder, the newest one.
        ASSERT_FALSE(folders().empty());
        // The second round finds two folders, since the refused file of the first is kept, so the
        // newest has to be picked.
        const fs::path dest = folders().back() / "Setup.exe";
        // The message must say where the file was kept as well as why it was not started, so that
        // the user can find it.
        EXPECT_EQ(result.error().find(dest.string()) != std::string::npos &&
                      result.error().find("signature could not be verified") != std::string::npos,
                  true)
            << result.error();
        EXPECT_EQ(test::read_file(dest), test::read_file(served));
    }
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(300)));
}

TEST_F(AppsInstall, AFailedDownloadLeavesAnOlderFileUntouched) {
    serve_manifest("/ZELBOPOS/.latest.json", server.url("/setup/ZELBOPOS-Setup.exe"));
    // The older file has the very name of the installer but lies directly in the temporary folder,
    // where a download must not write.
    const fs::path dest = downloads() / "ZELBOPOS-Setup.exe";
    test::write_file(dest, "the older installer");
    // The answer promises more than it sends, then the connection ends.
    server.route("/setup/ZELBOPOS-Setup.exe",
                 {.headers = {{"Content-Length", "100000"}}, .body = "MZ part", .no_content_length = true});
    // 7 of the promised 100000 bytes arrive. The answer carries neither an ETag nor a
    // Last-Modified, so the part cannot be continued and must not be kept.
    auto cut = install_app(config, "zelbopos");
    ASSERT_FALSE(cut);
    EXPECT_EQ(test::read_file(dest), "the older installer");

    server.route("/setup/ZELBOPOS-Setup.exe", {.status = 503});
    auto refused = install_app(config, "zelbopos");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Download failed: " + server.url("/setup/ZELBOPOS-Setup.exe") + " (503 Service Unavailable)");
    EXPECT_EQ(test::read_file(dest), "the older installer");
    // The single entry is the older installer; both failed downloads have taken their own folders
    // with them.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(100)));
}

TEST_F(AppsInstall, ABodyOfManyPiecesArrivesWhole) {
    // 16 MiB and 13 bytes, so the length is no round multiple of a likely buffer size and the last
    // piece is a short one.
    const std::size_t size = (16u << 20) + 13;
    server.route("/big.exe", {.body_size = size});
    auto path = download_installer(server.url("/big.exe"), "zelbopos", "big.exe", "x", request_options(config));
    ASSERT_TRUE(path) << path.error();
    const std::string got = test::read_file(*path);
    ASSERT_EQ(got.size(), size);
    // The generated body holds at each offset that offset modulo 256, for example 7 at 65543. The
    // size check above finds lost or repeated pieces, and these samples find shifted ones at the
    // start, in the middle and at the end.
    for (std::size_t at : {std::size_t{0}, std::size_t{255}, std::size_t{65536 + 7}, size / 2, size - 1})
        EXPECT_EQ(static_cast<unsigned char>(got[at]), at % 256) << at;
}

// A download cut off halfway keeps what arrived and the validator the server sent; the next
// download of the same URL asks for the rest only, or starts anew when it cannot be continued.
TEST_F(AppsInstall, ACutDownloadContinuesWhereItStoppedOrStartsAnew) {
    const std::size_t size = 1u << 20;
    std::string first(size, '\0'), second(size, '\0');
    // The i / 251 term moves the first pattern on a little every 251 bytes, so a continuation
    // joined 256 bytes too early or late does not match by chance. The second file follows another
    // rule and starts with 5 instead of 0, so a mix of both files shows too.
    for (std::size_t i = 0; i < size; ++i) {
        first[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
        second[i] = static_cast<char>((i * 13 + 5) & 0xff);
    }
    test::write_file(tmp / "first.bin", first);
    test::write_file(tmp / "second.bin", second);
    test::write_file(tmp / "small.bin", "a much smaller file");
    const std::string etag = "\"v1\"", modified = "Tue, 15 Dec 2026 10:00:00 GMT";
    // Sent at about 8 MiB/s, so what was sent before the reset has arrived.
    const unsigned long long rate = 8ull << 20;
    struct Case {
        const char* name;
        test::Route cut;                      // the first answer, reset after half the file
        test::Route second;                   // the answer to the next download of the same URL
        std::optional<std::string> if_range;  // what the next download sends, nullopt: no Range
        std::vector<int> statuses;            // the next download's answers
        fs::path result;                      // what the file holds in the end
    };
    // A part is continued only under a validator that can go into If-Range: a strong ETag or,
    // without one, Last-Modified. The server answers 206 with the rest when it still matches and
    // 200 with the whole file when it does not. The 416 case needs the same ETag on a file of 19
    // bytes: the validator matches, but the range starts behind the end, so a second request
    // without a range has to follow.
    const std::vector<Case> cases = {
        {"strong ETag, range honoured",
         {.body_file = tmp / "first.bin", .etag = etag, .ranges = true},
         {.body_file = tmp / "first.bin", .etag = etag, .ranges = true},
         etag,
         {206},
         tmp / "first.bin"},
        {"Last-Modified only",
         {.body_file = tmp / "first.bin", .last_modified = modified, .ranges = true},
         {.body_file = tmp / "first.bin", .last_modified = modified, .ranges = true},
         modified,
         {206},
         tmp / "first.bin"},
        {"the server ignores ranges",
         {.body_file = tmp / "first.bin", .etag = etag},
         {.body_file = tmp / "first.bin", .etag = etag},
         etag,
         {200},
         tmp / "first.bin"},
        {"the file changed on the server",
         {.body_file = tmp / "first.bin", .etag = etag, .ranges = true},
         {.body_file = tmp / "second.bin", .etag = "\"v2\"", .ranges = true},
         etag,
         {200},
         tmp / "second.bin"},
        {"416: the range lies beyond the end",
         {.body_file = tmp / "first.bin", .etag = etag, .ranges = true},
         {.body_file = tmp / "small.bin", .etag = etag, .ranges = true},
         etag,
         {416, 200},
         tmp / "small.bin"},
        {"a weak ETag keeps nothing",
         {.body_file = tmp / "first.bin", .etag = "W/\"v1\"", .ranges = true},
         {.body_file = tmp / "first.bin", .etag = "W/\"v1\"", .ranges = true},
         std::nullopt,
         {200},
         tmp / "first.bin"},
        {"no validator keeps nothing",
         {.body_file = tmp / "first.bin", .ranges = true},
         {.body_file = tmp / "first.bin", .ranges = true},
         std::nullopt,
         {200},
         tmp / "first.bin"},
    };
    int n = 0;
    // Taken by value, because the cut and the rate are filled in on this copy and the list is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own path, so the server's log for it starts empty and no part of an
        // earlier case can match.
        const std::string path = "/cut/" + std::to_string(n++) + "/Setup.exe";
        c.cut.cut_after = size / 2;
        c.cut.rate_bps = rate;
        server.route(path, c.cut);
        // Holds the latest report only. After the failed call it is the closing one, which says
        // whether a part was kept.
        std::optional<DownloadProgress> last;
        auto cut = download_installer(server.url(path), "zelbopos", "Setup.exe", "x", request_options(config),
                                      [&](const DownloadProgress& p) { last = p; });
        ASSERT_FALSE(cut);

        // What stays: one private folder with a private partial file, or nothing at all.
        std::uint64_t kept = 0;
        for (const fs::path& folder : folders()) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                // The record is not part of the download and would spoil the byte count taken from
                // the partial file.
                if (entry.path().filename() == resume_record_name) continue;
                struct stat st {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                kept = entry.file_size();
            }
        }
        // The last report tells the page whether trying again continues, and from where.
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->kept, c.if_range.has_value());
        EXPECT_FALSE(last->done);
        if (c.if_range) {
            ASSERT_EQ(folders().size(), 1u);
            ASSERT_GT(kept, 0u);
            // At most half the file was sent before the reset, and the part may hold less, so the
            // later checks use the measured size and not size / 2.
            ASSERT_LE(kept, size / 2);
            // The reported number must be what is really on disk, because the next attempt starts
            // from there.
            EXPECT_EQ(last->received, kept);
        } else {
            EXPECT_TRUE(folders().empty());
        }

        server.route(path, c.second);
        auto done = download_installer(server.url(path), "zelbopos", "Setup.exe", "x", request_options(config));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(test::read_file(*done), test::read_file(c.result));
        // One entry for the cut answer and one for each answer of the next download; the 416 case
        // therefore has three.
        auto answers = server.transfers(path, 1 + c.statuses.size());
        ASSERT_EQ(answers.size(), 1 + c.statuses.size());
        // Drops the cut download's entry, so that index 0 is the first request of the second
        // attempt.
        answers.erase(answers.begin());
        std::vector<int> statuses;
        for (const auto& a : answers) statuses.push_back(a.status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(answers[0].if_range, c.if_range);
        if (c.if_range) {
            // Offsets start at 0, so with N bytes kept the first missing one is N and the range is
            // open to the end.
            EXPECT_EQ(answers[0].range, "bytes=" + std::to_string(kept) + "-");
        } else {
            EXPECT_EQ(answers[0].range, std::nullopt);
        }
        // A continued download is sent only the rest; any other the whole file.
        const std::uint64_t whole = fs::file_size(c.result);
        // After a 206 only the missing bytes may have been sent: with exactly half of 1048576
        // bytes kept, that is 524288. After a 200 or a 416 followed by a 200, the last answer
        // carries the whole file.
        EXPECT_EQ(answers.back().sent, statuses.back() == 206 ? whole - kept : whole);
        // The partial folder went with its file; only the finished download's folder is left.
        ASSERT_EQ(folders().size(), 1u);
        EXPECT_EQ(done->parent_path(), folders()[0]);
        EXPECT_FALSE(fs::exists(folders()[0] / resume_record_name));
        // The next case expects to find one folder or none, so the finished download has to go.
        for (const fs::path& folder : folders()) fs::remove_all(folder);
    }
}

// Cut downloads that the next one cannot continue (a signed link's query changes at every
// attempt, an ETag too long to be sent back) must not leave one more part each time: an
// application keeps one at most, the newest, and only one that can be continued.
TEST_F(AppsInstall, CutDownloadsKeepOnePartPerApplicationAtMost) {
    const std::uint64_t size = 256 * 1024;
    const std::string long_etag = "\"" + std::string(20000, 'e') + "\"";
    using Attempt = std::pair<std::string, std::string>;  // the application and the path asked for
    // attempt turns the number of a try, 0 to 3, into the application and the path it asks for, so
    // a case can change either from one try to the next.
    struct Case {
        const char* why;
        std::function<Attempt(int)> attempt;
        std::string etag;
        std::size_t kept;  // folders that keep a part after four cut attempts
    };
    // With odd and even tries told apart, the second case asks for Update, Setup, Update, Setup,
    // and the last case alternates between two applications. Try 3 is the newest in each case,
    // which the continuation below relies on.
    const std::vector<Case> cases = {
        {"a signed link whose query changes at every attempt",
         [](int i) {
             return Attempt{"zelbopos", "/pile/Setup.exe?sig=" + std::to_string(i)};
         },
         "\"v1\"", 1},
        {"an install and an update of one application from two links",
         [](int i) {
             return Attempt{"zelbopos", i % 2 ? "/pile/Setup.exe" : "/pile/Update.exe"};
         },
         "\"v1\"", 1},
        {"an ETag too long to be sent back",
         [](int) {
             return Attempt{"zelbopos", "/pile/Setup.exe"};
         },
         long_etag, 0},
        {"two applications keep one each",
         [](int i) {
             return Attempt{i % 2 ? "zelbopos" : "zelbooffice", "/pile/Setup.exe?sig=" + std::to_string(i)};
         },
         "\"v1\"", 2},
    };
    // Counts the folders with a resume record, since that is what marks a part as one to continue.
    auto kept_parts = [&] {
        std::size_t n = 0;
        for (const fs::path& folder : folders()) n += fs::exists(folder / resume_record_name) ? 1 : 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A quarter of the file per answer: even a continued attempt is cut again.
        test::Route cut{.body_size = size, .etag = c.etag, .ranges = true, .cut_after = size / 4, .rate_bps = 8u << 20};
        // The routes name no query, yet they serve the signed links too, whatever their "sig"
        // value is.
        for (const char* path : {"/pile/Setup.exe", "/pile/Update.exe"}) server.route(path, cut);
        for (int i = 0; i < 4; ++i) {
            const auto [app, path] = c.attempt(i);
            // Each try must fail. One that got through would leave a finished file and make the
            // count of parts meaningless.
            ASSERT_FALSE(download_installer(server.url(path), app, "Setup.exe", "x", request_options(config)));
        }
        EXPECT_EQ(kept_parts(), c.kept);

        // The part kept is the newest attempt's: the next download of its link continues it.
        test::Route whole = cut;
        // Same size and same ETag, now without the cut, so that a kept part is still valid and can
        // be completed.
        whole.cut_after.reset();
        for (const char* path : {"/pile/Setup.exe", "/pile/Update.exe"}) server.route(path, whole);
        const auto [app, path] = c.attempt(3);
        // The log already holds the cut answers, also those of earlier cases with the same path,
        // so only the one entry behind them is judged.
        const std::size_t before = server.transfers(path).size();
        ASSERT_TRUE(download_installer(server.url(path), app, "Setup.exe", "x", request_options(config)));
        const auto answers = server.transfers(path, before + 1);
        ASSERT_EQ(answers.size(), before + 1);
        // A 206 proves that the part left over belongs to the newest try. With the long ETag
        // nothing was kept, so the whole file comes with a 200.
        EXPECT_EQ(answers.back().status, c.kept > 0 ? 206 : 200);
        for (const fs::path& folder : folders()) fs::remove_all(folder);
    }
}

// What the kept parts hold together stays within a limit: the oldest go first, and a part whose
// record cannot be read (an earlier version's) counts as much as any other.
TEST_F(AppsInstall, KeptPartsOverTheLimitGoOldestFirst) {
    struct Part {
        std::string name;
        std::uint64_t bytes;
        std::string record;
        std::chrono::hours age;
    };
    const std::string url = server.url("/limit/Setup.exe");
    // Listed from the oldest to the newest, four hours to one, which is the order in which they
    // should go. The first record is broken JSON, so its part must be aged and counted without
    // reading it.
    const std::vector<Part> parts = {
        {"unreadable", 50000, "{\"url\":", std::chrono::hours(4)},
        {"a", 100000, R"({"url":")" + url + R"(?a","app":"a","partial":".part-a","etag":"\"a\""})",
         std::chrono::hours(3)},
        {"b", 200000, R"({"url":")" + url + R"(?b","app":"b","partial":".part-b","etag":"\"b\""})",
         std::chrono::hours(2)},
        {"c", 300000, R"({"url":")" + url + R"(?c","app":"c","partial":".part-c","etag":"\"c\""})",
         std::chrono::hours(1)},
    };
    const auto prefix = std::string(download_folder_prefix);
    // Builds the four folders afresh and returns the bytes each holds, record included, because
    // the limit is compared with the sum of all files and not just the partial ones.
    auto make_parts = [&] {
        std::map<std::string, std::uint64_t> bytes;  // each folder's files together
        for (const Part& p : parts) {
            const fs::path folder = downloads() / (prefix + p.name);
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
            test::write_file(folder / resume_record_name, p.record);
            test::write_file(folder / (".part-" + p.name), std::string(p.bytes, 'x'));
            for (const auto& entry : fs::directory_iterator(folder)) {
                ::chmod(entry.path().c_str(), 0600);
                // Set after the files are written, since writing renews the time. The age is put
                // on the files, not on the folder.
                fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - p.age);
                bytes[p.name] += entry.file_size();
            }
        }
        return bytes;
    };
    // This first round only serves to learn the sizes; each case builds the folders again.
    auto bytes = make_parts();
    const std::uint64_t all = bytes["unreadable"] + bytes["a"] + bytes["b"] + bytes["c"];
    struct Case {
        const char* why;
        std::uint64_t limit;
        std::vector<std::string> left;
    };
    // The limit is inclusive: a sum equal to it keeps everything, and one byte less costs the
    // oldest part. With b and c together one byte over, b goes although c alone is far below the
    // limit. A limit below the newest part leaves nothing.
    const std::vector<Case> cases = {
        {"all fit", all, {"unreadable", "a", "b", "c"}},
        {"one byte too many: the oldest goes", all - 1, {"a", "b", "c"}},
        {"the two newest fit", bytes["b"] + bytes["c"], {"b", "c"}},
        {"one byte less than the two newest", bytes["b"] + bytes["c"] - 1, {"c"}},
        {"not even the newest fits", bytes["c"] - 1, {}},
    };
    for (const Case& c : cases) {
        // The previous case has removed folders, so all four are put back before the next limit is
        // tried.
        make_parts();
        limit_kept_partials(downloads(), c.limit);
        std::vector<std::string> left;
        // Walks the parts in their listed order, so the result can be compared with the expected
        // list directly.
        for (const Part& p : parts)
            if (fs::exists(downloads() / (prefix + p.name))) left.push_back(p.name);
        EXPECT_EQ(left, c.left) << c.why;
    }
}

TEST_F(AppsInstall, AnInstallerCutHalfwayIsContinuedVerifiedAndStarted) {
    install_pos();
    const auto whole = fs::file_size(tmp / "signed.exe");
    serve_manifest("/ZELBOPOS/.latest.json", server.url("/setup/ZELBOPOS-Setup.exe"));
    // Half the file at twice its size per second takes about a quarter of a second, so the bytes
    // sent have time to reach the client before the connection is reset.
    server.route("/setup/ZELBOPOS-Setup.exe", {.body_file = tmp / "signed.exe",
                                               .etag = "\"5121\"",
                                               .ranges = true,
                                               .cut_after = whole / 2,
                                               .rate_bps = whole * 2});
    auto cut = update_app(config, "zelbopos");
    ASSERT_FALSE(cut);
    // A part must not be started, even though it already lies in a download folder.
    EXPECT_FALSE(wine.started_within(std::chrono::milliseconds(100)));

    // The same ETag as before, or the server would send the file from the beginning.
    server.route("/setup/ZELBOPOS-Setup.exe", {.body_file = tmp / "signed.exe", .etag = "\"5121\"", .ranges = true});
    auto done = update_app(config, "zelbopos");
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(folders().size(), 1u);
    const fs::path dest = folders()[0] / "ZELBOPOS-Setup.exe";
    // The start comes after the signature check, so it also shows that the two halves were joined
    // without a wrong byte.
    EXPECT_EQ(wine.started(), (std::vector<std::string>{dest.string()}));
    EXPECT_EQ(test::read_file(dest), test::read_file(tmp / "signed.exe"));
    auto answers = server.transfers("/setup/ZELBOPOS-Setup.exe", 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 206);
    EXPECT_GT(answers[0].sent, 0u);
    EXPECT_LT(answers[1].sent, whole);
    // The range must begin where the kept part ends. That start and the bytes sent in this answer
    // add up to the whole file.
    EXPECT_EQ(answers[1].range, "bytes=" + std::to_string(whole - answers[1].sent) + "-");
}

TEST_F(AppsInstall, ADownloadStoppedByTheProgramQuittingIsContinuedLater) {
    const std::uint64_t size = 1u << 20;
    // At this rate the whole file takes about a second, so the stop after 400 ms falls well inside
    // the transfer.
    server.route("/q.exe", {.body_size = size, .etag = "\"q1\"", .ranges = true, .rate_bps = size});
    std::stop_source quitting;
    http::Options options = request_options(config, quitting.get_token());
    // The thread refers to quitting, which is declared before it. A jthread joins when it is
    // destroyed, and that happens before quitting goes away.
    std::jthread quit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        quitting.request_stop();
    });
    auto stopped = download_installer(server.url("/q.exe"), "zelbopos", "q.exe", "x", options);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "request cancelled");
    ASSERT_EQ(folders().size(), 1u);
    // Cancelling is treated like a cut connection: the part stays together with its record.
    EXPECT_TRUE(fs::exists(folders()[0] / resume_record_name));

    server.route("/q.exe", {.body_size = size, .etag = "\"q1\"", .ranges = true});
    auto done = download_installer(server.url("/q.exe"), "zelbopos", "q.exe", "x", request_options(config));
    ASSERT_TRUE(done) << done.error();
    // The stopped answer is logged once the server notices that nobody reads it any more.
    const auto answers = server.transfers("/q.exe", 2);
    ASSERT_EQ(answers.size(), 2u);
    const auto& resumed = answers[1];
    EXPECT_EQ(resumed.status, 206);
    // Fewer bytes than the file has shows that the second answer did not start at the beginning.
    EXPECT_LT(resumed.sent, size);
    const std::string got = test::read_file(*done);
    ASSERT_EQ(got.size(), size);
    // One third and one half lie around the place where the stop is expected, so an error at the
    // join is likely to show beside the ends.
    for (std::size_t at : {std::size_t{0}, size / 3, size / 2, std::size_t{size - 1}})
        EXPECT_EQ(static_cast<unsigned char>(got[at]), at % 256) << at;
}

// Folders with a resume record are kept longer than finished ones: two days are too old for a
// finished download but not for a part, and eight days are too old for both.
TEST_F(AppsInstall, APartialDownloadOutlivesTheDayButNotTheWeek) {
    serve_installer("/setup/ZELBOPOS-Setup.exe", tmp / "signed.exe");
    const auto prefix = std::string(download_folder_prefix);
    struct Case {
        const char* name;
        bool record;
        std::chrono::hours age;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"partial, two days old", true, std::chrono::hours(48), true},
        {"partial, eight days old", true, std::chrono::hours(24 * 8), false},
        {"finished, two days old", false, std::chrono::hours(48), false},
    };
    for (const Case& c : cases) {
        const fs::path folder = downloads() / (prefix + c.name);
        fs::create_directories(folder);
        // The record names another address, so the download below cannot continue this part and
        // only its age decides.
        if (c.record)
            test::write_file(folder / resume_record_name, R"({"url":"https://127.0.0.1:1/other","partial":"p"})");
        // Comes after the record is written, because that adds an entry and renews the folder's
        // time.
        fs::last_write_time(folder, fs::file_time_type::clock::now() - c.age);
    }
    auto path = download_installer(server.url("/setup/ZELBOPOS-Setup.exe"), "zelbopos", "ZELBOPOS-Setup.exe", "x",
                                   request_options(config));
    ASSERT_TRUE(path) << path.error();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(downloads() / (prefix + c.name)), c.kept) << c.name;
}

TEST_F(AppsInstall, OnlyAFolderOfThisUsersThatNobodyElseCanEnterIsContinued) {
    const std::size_t size = 1u << 20;
    server.route("/f.exe", {.body_size = size, .etag = "\"v1\"", .ranges = true});
    const std::string url = server.url("/f.exe");
    // Address and ETag agree with what the server offers, so only the state of the folder can keep
    // the part from being used.
    const std::string record = R"({"url":")" + url + R"(","partial":".part-old","etag":"\"v1\""})";
    const auto prefix = std::string(download_folder_prefix);
    // Each looks like a partial download of this URL; none of them may be taken.
    const fs::path open_folder = downloads() / (prefix + "open");
    fs::create_directories(open_folder);
    // Mode 0750: the group may list and enter the folder, which is enough to refuse it.
    fs::permissions(open_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    // The target itself is private, so the refusal has to come from its being reached through a
    // link.
    fs::permissions(elsewhere, fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere, downloads() / (prefix + "link"));
    const fs::path escaping = downloads() / (prefix + "escaping");
    fs::create_directories(escaping);
    fs::permissions(escaping, fs::perms::owner_all);
    for (const fs::path& folder : {open_folder, elsewhere}) {
        test::write_file(folder / resume_record_name, record);
        test::write_file(folder / ".part-old", std::string(1000, 'x'));
        ::chmod((folder / ".part-old").c_str(), 0600);
    }
    // The folder is private here, but the partial name leads out of it to a file one level up,
    // which exists and could be appended to if the name were followed.
    test::write_file(escaping / resume_record_name,
                     R"({"url":")" + url + R"(","partial":"../outside","etag":"\"v1\""})");
    test::write_file(downloads() / "outside", std::string(1000, 'x'));

    auto path = download_installer(url, "zelbopos", "f.exe", "x", request_options(config));
    ASSERT_TRUE(path) << path.error();
    auto answers = server.transfers("/f.exe", 1);
    ASSERT_EQ(answers.size(), 1u);
    // Had one of the parts been taken, the request would have asked for "bytes=1000-".
    EXPECT_EQ(answers[0].range, std::nullopt);
    EXPECT_EQ(fs::file_size(*path), size);
    // Refusing a part does not mean deleting it: all three files must still be there afterwards.
    EXPECT_TRUE(fs::exists(open_folder / ".part-old"));
    EXPECT_TRUE(fs::exists(elsewhere / ".part-old"));
    EXPECT_TRUE(fs::exists(downloads() / "outside"));
}

TEST_F(AppsInstall, ProgressComesAFewTimesASecondAndAtTheEnd) {
    // 3 MiB at 2 MiB per second take about a second and a half, which leaves time for several
    // reports between the first and the last.
    const std::uint64_t size = 3u << 20;
    struct Case {
        const char* name;
        test::Route route;
        std::optional<std::uint64_t> total;
    };
    // Without a Content-Length the total is unknown and has to stay empty in every report, even
    // the last one, when the size has become known.
    const std::vector<Case> cases = {
        {"with Content-Length", {.body_size = size, .rate_bps = 2u << 20}, size},
        {"without", {.body_size = size, .no_content_length = true, .rate_bps = 2u << 20}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/p.exe", c.route);
        std::vector<DownloadProgress> seen;
        std::vector<std::chrono::steady_clock::time_point> when;
        auto path = download_installer(server.url("/p.exe"), "zelbopos", "p.exe", "x", request_options(config),
                                       [&](const DownloadProgress& p) {
                                           seen.push_back(p);
                                           when.push_back(std::chrono::steady_clock::now());
                                       });
        ASSERT_TRUE(path) << path.error();
        // One when the head is in, some while the bytes arrive, one at the end.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen.front().received, 0u);
        EXPECT_TRUE(seen.back().done);
        EXPECT_EQ(seen.back().received, size);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].total, c.total) << i;
            // Exactly the last report may be marked as done, so whoever listens can take the mark
            // as the end.
            EXPECT_EQ(seen[i].done, i + 1 == seen.size()) << i;
            if (i == 0) continue;
            EXPECT_GE(seen[i].received, seen[i - 1].received) << i;
            // Between the first and the last report, never closer than the interval.
            if (i + 1 < seen.size())
                EXPECT_GE(when[i] - when[i - 1], progress_interval - std::chrono::milliseconds(1)) << i;
        }
        // The last but one is taken because it falls in the middle of the transfer, when a speed
        // must have been measured.
        EXPECT_GT(seen[seen.size() - 2].bytes_per_second, 0u);
        // An unknown total is sent as null and not left out, so the object has the same keys in
        // both cases. The speed is copied from the report, since it differs from run to run.
        EXPECT_EQ(nlohmann::json(to_json("zelbopos", seen.back())),
                  (nlohmann::json{{"id", "zelbopos"},
                                  {"receivedBytes", size},
                                  {"totalBytes", c.total ? nlohmann::json(size) : nlohmann::json(nullptr)},
                                  {"resumedFrom", 0},
                                  {"bytesPerSecond", seen.back().bytes_per_second},
                                  {"done", true},
                                  {"kept", false}}));
    }
}

}  // namespace
}  // namespace quorvel::apps_manager
