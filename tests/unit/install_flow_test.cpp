/*
 * Drives the application's install, update, prepare and cancel commands through the real command
 * table and checks what each one answers, which state records reach the page and what lands on
 * disk. The fixture's server hands out a manifest and a signed installer, and a shell script named
 * `wine` plays the installer's run. Tests steer that script through marker files in its folder: it
 * writes `running`, waits for `release`, applies the case's effect and then writes `finished`.
 * State records pile up in the recording app for a whole test, so checks look at the newest one or
 * at those added since a remembered count.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "contract/runtime.h"
#include "install_flow/install_flow.h"
#include "shell_core/dispatch.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/signed_pe.h"
#include "support/temp_dir.h"

namespace quorvel::install_flow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The distribution server, a private Wine prefix and temporary folder, a trusted test CA for
// code signing, and a stand-in `wine` that waits for the test to let it go, then does what the
// case's installer does to the prefix (effect.sh beside it).
class InstallFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("WINEPREFIX", (tmp / "prefix").c_str(), 1);
        // The folder must exist before a test looks into it, since fs::is_empty throws on a
        // missing path.
        fs::create_directories(tmp / "downloads");
        ::setenv("TMPDIR", (tmp / "downloads").c_str(), 1);
        // One setting carries both trust roots, so the PEM joins the CA of the HTTPS server and
        // the CA that signed the installer.
        test::write_file(tmp / "cas.pem", test::read_file(server.ca_file()) + test::read_file(signing.ca_file()));
        app.mutable_config().distribution_base_url = server.url("");
        app.mutable_config().tls_extra_ca_file = tmp / "cas.pem";
        test::write_tiny_pe(tmp / "tiny.exe");
        signing.sign(tmp / "tiny.exe", tmp / "signed.exe");

        fs::create_directories(bin());
        // The script drops `running` before it waits, so a test can tell that it has started. It
        // sources effect.sh in its own shell instead of running it, so the effect sees the same $0
        // and WINEPREFIX. `finished` comes last and therefore also means that the effect is over.
        test::write_file(bin() / "wine",
                         "#!/bin/sh\n"
                         "dir=$(dirname \"$0\")\n"
                         ": > \"$dir/running\"\n"
                         "while [ ! -e \"$dir/release\" ]; do sleep 0.05; done\n"
                         "[ -f \"$dir/effect.sh\" ] && . \"$dir/effect.sh\"\n"
                         ": > \"$dir/finished\"\n");
        // A PATH lookup takes only executable files, and a freshly written one lacks that bit.
        fs::permissions(bin() / "wine", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        old_path = path ? path : "";
        ::setenv("PATH", (bin().string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override {
        // Nothing may wait for a stand-in that is never let go.
        test::write_file(bin() / "release", "");
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("WINEPREFIX");
        ::unsetenv("TMPDIR");
    }

    fs::path bin() const { return tmp / "bin"; }
    // The effect scripts spell out this same path in shell form, so a change here has to be made
    // there too.
    fs::path pos_dir() const { return tmp / "prefix" / "drive_c" / "Program Files" / "ZELBO POS"; }
    // The label is the version that the tests expect back as fromVersion or installedVersion.
    static std::string descriptor(const std::string& label) {
        return R"(<?xml version="1.0" encoding="utf-8"?><application xmlns="http://ns.adobe.com/air/application/33.1">)"
               "<versionLabel>" +
               label + "</versionLabel></application>";
    }
    // Calling it again overwrites the descriptor, which changes the installed label and leaves the
    // rest in place.
    void install_pos(const std::string& label) {
        fs::create_directories(pos_dir() / "META-INF" / "AIR");
        test::write_file(pos_dir() / "ZELBOPOS.exe", "MZ");
        test::write_file(pos_dir() / "META-INF" / "AIR" / "application.xml", descriptor(label));
    }
    // The manifest names build 5121 in every case; tests vary just the answer of the installer's
    // address, such as its speed, status or headers.
    void serve_pos(const test::Route& installer) {
        server.route("/ZELBOPOS/.latest.json",
                     {.body = R"({"versionLabel": "5121", "platforms": {"windows": {"url": ")" +
                              server.url("/setup/ZELBOPOS-Setup.exe") + R"("}}})"});
        server.route("/setup/ZELBOPOS-Setup.exe", installer);
    }

    // Runs a command as the page does, without waiting for its answer.
    std::future<CommandResult> start(std::string_view name, const json& args) {
        // The promise is shared because the answer may come after this function has returned.
        // Sharing also keeps the lambda copyable, which a bare promise, being move-only, would
        // prevent.
        auto answer = std::make_shared<std::promise<CommandResult>>();
        auto future = answer->get_future();
        dispatch(app, command_table(), name, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
        return future;
    }
    // The wait has no time limit. A command that answers only after a later step of the test must
    // go through start instead, or the test would hang here.
    CommandResult call(std::string_view name, const json& args) { return start(name, args).get(); }
    static json id(const char* app_id) { return {{"id", app_id}}; }

    // The states the page heard for the application, oldest first.
    std::vector<std::string> states(const std::string& app_id) const {
        // The result covers the whole test so far, not one operation. Callers that use back() need
        // at least one record to have been heard.
        std::vector<std::string> out;
        for (const json& record : app.emitted(install_state_event))
            if (record.at("id") == app_id) out.push_back(record.at("state").get<std::string>());
        return out;
    }
    // Stays a null value when nothing was heard for the id, and at() on that throws.
    json last_record(const std::string& app_id) const {
        json last;
        for (const json& record : app.emitted(install_state_event))
            if (record.at("id") == app_id) last = record;
        return last;
    }
    // A count above zero shows that part of the body has arrived, not merely that the download was
    // announced.
    bool received_some(const std::string& app_id) const {
        for (const json& p : app.emitted("download-progress"))
            if (p.at("id") == app_id && p.at("receivedBytes").get<std::uint64_t>() > 0) return true;
        return false;
    }

    // Order matters: signing and app take paths inside tmp when they are built, so tmp comes
    // first. Members are destroyed in reverse, so the folder also outlives them.
    test::TempDir tmp;
    test::HttpsServer server;
    test::CodeSigning signing{tmp / "signing"};
    test::RecordingApp app{tmp / "data"};
    std::string old_path;
};

TEST_F(InstallFlow, PrepareAsksWithThePlan) {
    const auto size = fs::file_size(tmp / "signed.exe");
    struct Case {
        const char* why;
        bool pos_installed;
        const char* id;
        std::function<void()> arrange;
        json plan;
    };
    // A plan is still given when facts are missing. With a refused installer address the
    // manifest's 5121 stays and the size is null; without a manifest both toVersion and sizeBytes
    // are null.
    const std::vector<Case> cases = {
        {"an update whose installer's size is announced",
         true,
         "zelbopos",
         [&] { serve_pos({.body_file = tmp / "signed.exe"}); },
         {{"id", "zelbopos"},
          {"kind", "update"},
          {"name", "ZELBO POS"},
          {"fromVersion", "5120"},
          {"toVersion", "5121"},
          {"sizeBytes", size}}},
        {"no size announced",
         true,
         "zelbopos",
         [&] { serve_pos({.body_file = tmp / "signed.exe", .no_content_length = true}); },
         {{"id", "zelbopos"},
          {"kind", "update"},
          {"name", "ZELBO POS"},
          {"fromVersion", "5120"},
          {"toVersion", "5121"},
          {"sizeBytes", nullptr}}},
        {"the installer's address is refused",
         true,
         "zelbopos",
         [&] { serve_pos({.status = 404}); },
         {{"id", "zelbopos"},
          {"kind", "update"},
          {"name", "ZELBO POS"},
          {"fromVersion", "5120"},
          {"toVersion", "5121"},
          {"sizeBytes", nullptr}}},
        {"the manifest cannot be had",
         true,
         "zelbopos",
         [&] { server.route("/ZELBOPOS/.latest.json", {.status = 503}); },
         {{"id", "zelbopos"},
          {"kind", "update"},
          {"name", "ZELBO POS"},
          {"fromVersion", "5120"},
          {"toVersion", nullptr},
          {"sizeBytes", nullptr}}},
        {"an app that is not installed",
         false,
         "zelbooffice",
         [&] {
             server.route("/ZELBOOffice/.latest.json",
                          {.body = R"({"versionLabel": "77", "platforms": {"windows": {"url": ")" +
                                   server.url("/office/Setup.exe") + R"("}}})"});
             // The body's length is what the plan must report as sizeBytes.
             server.route("/office/Setup.exe", {.body_size = 4096});
         },
         {{"id", "zelbooffice"},
          {"kind", "install"},
          {"name", "ZELBO Office"},
          {"fromVersion", nullptr},
          {"toVersion", "77"},
          {"sizeBytes", 4096}}},
    };
    // Nothing is set up for ZELBO Office, hence its kind "install" and null fromVersion.
    install_pos("5120");
    for (const Case& c : cases) {
        c.arrange();
        // The first four cases prepare the same application again while it is still confirming,
        // which must be accepted and not refused as busy.
        auto plan = call("apps_prepare", id(c.id));
        ASSERT_TRUE(plan) << c.why << ": " << plan.error();
        EXPECT_EQ(json(*plan), c.plan) << c.why;
        EXPECT_EQ(states(c.id).back(), "confirming") << c.why;
        // Asking never downloads.
        EXPECT_TRUE(fs::is_empty(tmp / "downloads")) << c.why;
    }
    // Saying no goes back to rest, and the list no longer holds the application.
    auto operations = call("apps_operations", json::object());
    ASSERT_TRUE(operations);
    // Five prepares leave two entries, because the four for ZELBO POS share one.
    EXPECT_EQ(operations->size(), 2u);
    ASSERT_TRUE(call("apps_cancel", id("zelbopos")));
    EXPECT_EQ(states("zelbopos").back(), "idle");
    operations = call("apps_operations", json::object());
    ASSERT_TRUE(operations);
    ASSERT_EQ(operations->size(), 1u);
    EXPECT_EQ((*operations)[0].at("id"), "zelbooffice");
}

// The first three cases use an id that does not exist; the last uses a known one with no operation
// under way, which gets a text of its own.
TEST_F(InstallFlow, UnknownIdsAndNothingToCancelAreRefusedWithTheirTexts) {
    struct Case {
        const char* command;
        const char* id;
        std::string text;
    };
    const Case cases[] = {
        {"apps_prepare", "zelbocafe", "Unknown app id: zelbocafe"},
        {"apps_cancel", "zelbocafe", "Unknown app id: zelbocafe"},
        {"apps_install", "zelbocafe", "Unknown app id: zelbocafe"},
        {"apps_cancel", "zelbopos", "ZELBO POS is not being installed or updated: there is nothing to cancel."},
    };
    for (const Case& c : cases) {
        auto result = call(c.command, id(c.id));
        ASSERT_FALSE(result) << c.command << " " << c.id;
        EXPECT_EQ(result.error(), c.text);
    }
    // A refusal answers the caller and must not show up as a state change on the page.
    EXPECT_TRUE(app.emitted(install_state_event).empty());
}

// A download that trickles: a second install or a prepare is refused while it runs, a cancel
// stops it with its part kept, and the next install continues that part.
TEST_F(InstallFlow, ACancelledDownloadKeepsItsPartForTheNextInstall) {
    const auto whole = fs::file_size(tmp / "signed.exe");
    // The low rate keeps the transfer open long enough for the commands below. The etag is the
    // same on both servings, which marks the file as unchanged, so that a kept part may be
    // continued.
    serve_pos({.body_file = tmp / "signed.exe", .etag = "\"5121\"", .ranges = true, .rate_bps = 256});
    // start is needed here, as the answer comes only once the cancel below has ended the download.
    auto install = start("apps_install", id("zelbopos"));
    // Without this wait the cancel could come before there is a part to keep.
    ASSERT_TRUE(test::eventually([&] { return received_some("zelbopos"); }));

    const std::string busy = "ZELBO POS is already being installed or updated. Wait until it has finished.";
    for (const char* command : {"apps_install", "apps_update", "apps_prepare"}) {
        auto refused = call(command, id("zelbopos"));
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), busy) << command;
    }
    ASSERT_TRUE(call("apps_cancel", id("zelbopos")));
    // The cancel command itself succeeds; the error arrives as the answer of the install it
    // stopped.
    auto cancelled = install.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "request cancelled");
    // The three refused commands left no trace between these two states.
    EXPECT_EQ(states("zelbopos"), (std::vector<std::string>{"downloading", "cancelled"}));
    const json record = last_record("zelbopos");
    EXPECT_EQ(record.at("error"), "request cancelled");
    EXPECT_EQ(record.at("kept"), true);
    // No marker means that the installer was not launched from an incomplete file.
    EXPECT_FALSE(fs::exists(bin() / "running"));

    serve_pos({.body_file = tmp / "signed.exe", .etag = "\"5121\"", .ranges = true});
    test::write_file(bin() / "release", "");
    auto resumed = call("apps_install", id("zelbopos"));
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(*resumed, json(nullptr));
    auto answers = server.transfers("/setup/ZELBOPOS-Setup.exe", 2);
    ASSERT_EQ(answers.size(), 2u);
    // Status 206 is a partial answer to a range request. If 300 bytes of a 2000-byte file had been
    // kept, 1700 would be sent, which is why the count must stay below the whole size.
    EXPECT_EQ(answers[1].status, 206);
    ASSERT_TRUE(answers[1].range.has_value());
    EXPECT_LT(answers[1].sent, whole);
}

// The stand-in installer runs until the test lets it go; its end is heard without the command
// waiting for it, and what it changed in the prefix is read again.
TEST_F(InstallFlow, TheInstallersEndIsHeardWithWhatItInstalled) {
    struct Case {
        const char* why;
        std::optional<std::string> installed;  // ZELBO POS's label before
        const char* command;
        std::string effect;  // what the installer does to the prefix
        json expected;       // the last record's values that the installer decides
        std::string log;
    };
    // The quotes hold the space in "Program Files" together, while $WINEPREFIX still expands when
    // the script runs.
    const std::string xml_dir = "\"$WINEPREFIX/drive_c/Program Files/ZELBO POS/META-INF/AIR\"";
    // The first case writes 5122 although the manifest says 5121, so installedVersion can only
    // pass if it is read from the prefix. The second shows that an installer may end normally with
    // updated false, because 5120 is still there.
    const std::vector<Case> cases = {
        {"an update to a new build",
         "5120",
         "apps_update",
         "printf '%s' '" + descriptor("5122") + "' > " + xml_dir + "/application.xml\n",
         {{"kind", "update"}, {"fromVersion", "5120"}, {"installedVersion", "5122"}, {"updated", true}},
         "Apps: ZELBO POS installer ended; installed 5120 -> 5122"},
        {"an installer that changes nothing",
         "5120",
         "apps_update",
         "",
         {{"kind", "update"}, {"fromVersion", "5120"}, {"installedVersion", "5120"}, {"updated", false}},
         "Apps: ZELBO POS installer ended; installed 5120 -> 5120"},
        {"an install of a missing app",
         std::nullopt,
         "apps_install",
         "mkdir -p " + xml_dir + "\n: > \"$WINEPREFIX/drive_c/Program Files/ZELBO POS/ZELBOPOS.exe\"\nprintf '%s' '" +
             descriptor("5121") + "' > " + xml_dir + "/application.xml\n",
         {{"kind", "install"}, {"fromVersion", nullptr}, {"installedVersion", "5121"}, {"updated", true}},
         "Apps: ZELBO POS installer ended; installed nothing -> 5121"},
    };
    serve_pos({.body_file = tmp / "signed.exe"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from an empty prefix, so the missing-app case does not find what the
        // earlier ones installed.
        fs::remove_all(tmp / "prefix");
        if (c.installed) install_pos(*c.installed);
        for (const char* file : {"release", "running", "finished"}) fs::remove(bin() / file);
        test::write_file(bin() / "effect.sh", c.effect);
        test::LogCapture log;
        // Remembers where this case's states begin. After a first case with four states, heard is
        // 4, and dropping that many leaves just the second case's four.
        const std::size_t heard = states("zelbopos").size();

        auto started = call(c.command, id("zelbopos"));
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(*started, json(nullptr));
        // The script is a separate process, so its marker may appear a little after the command
        // has answered.
        ASSERT_TRUE(test::eventually([&] { return fs::exists(bin() / "running"); }));
        // The command has answered while the installer still runs.
        auto operations = call("apps_operations", json::object());
        ASSERT_TRUE(operations);
        ASSERT_EQ(operations->size(), 1u);
        EXPECT_EQ((*operations)[0].at("state"), "installerRunning");
        EXPECT_FALSE(fs::exists(bin() / "finished"));

        test::write_file(bin() / "release", "");
        ASSERT_TRUE(test::eventually([&] { return states("zelbopos").back() == "done"; }));
        std::vector<std::string> seen = states("zelbopos");
        seen.erase(seen.begin(), seen.begin() + static_cast<long>(heard));
        EXPECT_EQ(seen, (std::vector<std::string>{"downloading", "verifying", "installerRunning", "done"}));
        const json record = last_record("zelbopos");
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(record.at(key), value) << key;
        // toVersion keeps the manifest's label, even in the case that ends up with 5122 installed.
        EXPECT_EQ(record.at("toVersion"), "5121");
        EXPECT_EQ(record.at("error"), nullptr);
        EXPECT_EQ(log.matching("installer ended"), (std::vector<std::string>{"[INFO] " + c.log}));
    }
}

// Compares the emitted text, because comparing parsed JSON objects would ignore the order of their
// keys.
TEST_F(InstallFlow, TheRecordKeepsItsKeysInThePagesOrder) {
    serve_pos({.status = 404});
    install_pos("5120");
    ASSERT_FALSE(call("apps_update", id("zelbopos")));
    const auto texts = app.emitted_text(install_state_event);
    // A refused download goes straight to failure, without verifying or running an installer.
    ASSERT_EQ(texts.size(), 2u);
    const std::string error = "Download failed: " + server.url("/setup/ZELBOPOS-Setup.exe") + " (404 Not Found)";
    // toVersion is null here although the manifest names 5121, and kept is false as the 404 left
    // no part to continue.
    EXPECT_EQ(texts.back(), R"({"id":"zelbopos","kind":"update","state":"failed","name":"ZELBO POS",)"
                            R"("fromVersion":"5120","toVersion":null,"installedVersion":null,"updated":null,)"
                            R"("error":")" +
                                error + R"x(","kept":false})x");
}

// Quitting while an installer runs neither ends it nor waits for it.
TEST_F(InstallFlow, QuittingLeavesARunningInstallerAlone) {
    install_pos("5120");
    serve_pos({.body_file = tmp / "signed.exe"});
    test::write_file(bin() / "effect.sh", ": > \"$(dirname \"$0\")/effect-done\"\n");
    ASSERT_TRUE(call("apps_update", id("zelbopos")));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(bin() / "running"); }));
    // `release` does not exist yet, so a shutdown that waited for the installer would hang on this
    // line.
    app.runtime().shutdown();
    test::write_file(bin() / "release", "");
    // The marker can appear only if the process survived the shutdown and went on to its effect.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(bin() / "effect-done"); }));
    // The installer's end is no longer reported after the shutdown, so no "done" follows.
    EXPECT_EQ(states("zelbopos").back(), "installerRunning");
}

}  // namespace
}  // namespace quorvel::install_flow
