/*
 * Drives start-up, window events and the tray against a recording app, then checks which window
 * calls, listeners, state objects, exit codes and events came out. Most cases build the app on a
 * temporary folder, act once or twice and compare the recorded calls as whole lists, so order and
 * repeats count too. Cases that depend on the process-wide log run in child processes and report
 * through their exit code and stderr. The tray cases at the end share one table and build a new
 * app for each row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/setup.h"
#include "app/tray.h"
#include "app/window_events.h"
#include "app_log/app_log.h"
#include "connection_monitor/connection_monitor.h"
#include "disk_monitor/disk_monitor.h"
#include "idle_monitor/idle_monitor.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "update_checker/update_checker.h"

namespace quorvel {
namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;

class SetupTest : public ::testing::Test {
protected:
    // Must stay above app: members are built in declaration order and app takes tmp.path().
    // Destruction runs the other way, so app is gone before the folder is.
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
};

TEST_F(SetupTest, ShowMainWindowRestoresShowsAndFocusesInOrderWhateverFails) {
    // The last three rounds name one step each as the failing one. The expected list stays the
    // same, so a failed unminimize must not keep show or set_focus from being tried.
    for (std::string failing : {"", "unminimize", "show", "set_focus"}) {
        test::RecordingApp fresh{tmp.path()};
        fresh.main_window.failing_step = failing;
        show_main_window(fresh);
        EXPECT_EQ(fresh.main_window.calls, (Calls{"unminimize", "show", "set_focus"})) << failing;
    }
}

TEST_F(SetupTest, ShowMainWindowWithoutAWindowDoesNothing) {
    // The window object still exists in the recorder, so a call made in spite of the flag would
    // show up in its list.
    app.has_main_window = false;
    show_main_window(app);
    EXPECT_TRUE(app.main_window.calls.empty());
}

TEST_F(SetupTest, FrontendReadyShowsTheWindowOnlyOnce) {
    // The second argument is the callable that makes the tray; these cases pass nullptr, and setup
    // still succeeds.
    ASSERT_TRUE(setup(app, nullptr));
    // Setup itself must leave the window alone; it is shown when the front end reports that it is
    // ready.
    EXPECT_TRUE(app.main_window.calls.empty());
    app.emit("frontend-ready", json());
    app.emit("frontend-ready", json());
    EXPECT_EQ(app.main_window.calls, (Calls{"unminimize", "show", "set_focus"}));
    // Two events give one sequence of calls because the listener is gone after the first. A count
    // of zero shows it was removed, not merely ignoring the second event.
    EXPECT_EQ(app.events().listener_count("frontend-ready"), 0u);
}

TEST_F(SetupTest, RegistersEverySharedStateObject) {
    ASSERT_TRUE(setup(app, nullptr));
    EXPECT_NE(app.states().try_get<connection_monitor::ConnectionStore>(), nullptr);
    EXPECT_NE(app.states().try_get<update_checker::UpdateCheckerState>(), nullptr);
    EXPECT_NE(app.states().try_get<disk_monitor::DiskStore>(), nullptr);
    auto* idle = app.states().try_get<idle_monitor::IdleStore>();
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->threshold, std::chrono::seconds(20));
}

TEST_F(SetupTest, FailsWithTheTrayErrorAndGoesNoFurther) {
    // The callable's error text must come back unchanged as the error of setup.
    auto result = setup(app, [](AppHandle&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no tray host"));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no tray host");
    // A successful setup shows the window on this event and registers the disk store. After a tray
    // failure neither may be left behind.
    EXPECT_EQ(app.events().listener_count("frontend-ready"), 0u);
    EXPECT_EQ(app.states().try_get<disk_monitor::DiskStore>(), nullptr);
}

TEST_F(SetupTest, CloseRequestIsLoggedHiddenAndCancelled) {
    EXPECT_TRUE(on_window_event(app, app.main_window, WindowEvent::CloseRequested));
    EXPECT_EQ(app.main_window.calls, (Calls{"hide"}));
    // Cleared so that the list checked at the end holds only what happens from here on.
    app.main_window.calls.clear();
    app.main_window.failing_step = "hide";
    // The answer is true even when hiding fails, so the outcome of hide does not decide whether
    // the close is cancelled.
    EXPECT_TRUE(on_window_event(app, app.main_window, WindowEvent::CloseRequested));
    EXPECT_FALSE(on_window_event(app, app.main_window, WindowEvent::Shown));
    // The single entry comes from the second close request; the Shown event returned false and
    // added no call.
    EXPECT_EQ(app.main_window.calls, (Calls{"hide"}));
}

// The process-wide log opens once per process, so these cases run in a child process each.
class SetupLogTest : public ::testing::Test {
protected:
    // In this style the child runs the test binary anew for just this test instead of continuing a
    // plain fork, so it does not start with a log already opened by the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A plain file sits at the path where a folder is needed, so creating the log folder fails with
// ENOTDIR. The error must be the system's text for that code, and the listener must not have been
// registered.
TEST_F(SetupLogTest, FailsWithTheSystemTextWhenTheLogFolderCannotBeMade) {
    // The child turns its checks into exit code 0 or 1 and prints the error for the parent to
    // match. std::_Exit runs no destructors, so the temporary folder is removed by hand first.
    EXPECT_EXIT(
        {
            test::TempDir tmp;
            test::RecordingApp app{tmp.path()};
            test::write_file(tmp / "roaming", "not a folder");
            auto result = setup(app, nullptr);
            bool as_expected = !result &&
                               result.error() == std::error_code(ENOTDIR, std::generic_category()).message() &&
                               app.events().listener_count("frontend-ready") == 0;
            if (!result) std::fprintf(stderr, "error: %s\n", result.error().c_str());
            std::error_code ec;
            std::filesystem::remove_all(tmp.path(), ec);
            std::_Exit(as_expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "error: ");
}

TEST_F(SetupLogTest, WritesTheFirstLineAndTheExitLines) {
    // Exit code 2 means setup failed, 1 that a line was missing or out of order, 0 that all is
    // well. The whole log goes to stderr, so a failing run shows what was really written.
    EXPECT_EXIT(
        {
            test::TempDir tmp;
            test::RecordingApp app{tmp.path()};
            if (!setup(app, nullptr)) std::_Exit(2);
            on_run_event(RunEvent::ExitRequested);
            on_run_event(RunEvent::Exit);
            std::string log = test::read_file(*app.app_data_dir() / "quorvel.log");
            std::fprintf(stderr, "log:\n%s", log.c_str());
            auto started = log.find("[INFO] App started, setting it up...\n");
            auto requested = log.find("[INFO] Exit requested\n");
            auto exiting = log.find("[INFO] App exiting\n");
            bool ordered = started != std::string::npos && requested != std::string::npos &&
                           exiting != std::string::npos && started < requested && requested < exiting &&
                           started < log.find('\n');  // the first line; the monitors' lines follow
            std::error_code ec;
            std::filesystem::remove_all(tmp.path(), ec);
            std::_Exit(ordered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "log:");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(Tray, MenuBeforeAnythingIsKnownIsOpenCheckSeparatorQuit) {
    auto texts = tray_texts("en");
    // The separator is an ordinary entry whose id and text are both empty.
    std::vector<TrayMenuItem> expected{{"open", "Open"}, {"check", "Check for updates"}, {"", ""}, {"quit", "Quit"}};
    EXPECT_EQ(texts.menu, expected);
    EXPECT_EQ(texts.look, TrayLook::Plain);
}

TEST(Tray, ClicksAndItemsDoWhatTheySay) {
    // One row is an action and everything it may cause. A row without a page keeps the null
    // default, which the loop also uses when no "open-page" event was emitted. The "OPEN" row
    // shows that ids match by exact case, and the "update:" row that the rest of the id becomes
    // "confirm".
    struct Case {
        std::function<void(AppHandle&)> act;
        Calls window_calls;
        std::vector<int> exits;
        nlohmann::json open_page = nullptr;  // the "open-page" payload, when the page is sent somewhere
    } cases[] = {
        {[](AppHandle& a) { on_tray_icon_event(a, TrayIconEvent::LeftClickReleased); },
         {"unminimize", "show", "set_focus"},
         {}},
        {[](AppHandle& a) { on_tray_icon_event(a, TrayIconEvent::Other); }, {}, {}},
        {[](AppHandle& a) { on_tray_menu_event(a, "open"); }, {"unminimize", "show", "set_focus"}, {}},
        {[](AppHandle& a) { on_tray_menu_event(a, "quit"); }, {}, {0}},
        {[](AppHandle& a) { on_tray_menu_event(a, "OPEN"); }, {}, {}},
        {[](AppHandle& a) { on_tray_menu_event(a, ""); }, {}, {}},
        {[](AppHandle& a) { on_tray_menu_event(a, "update:zelbo-pos"); },
         {"unminimize", "show", "set_focus"},
         {},
         {{"path", "/apps"}, {"confirm", "zelbo-pos"}}},
        {[](AppHandle& a) { on_tray_menu_event(a, "self-update"); },
         {"unminimize", "show", "set_focus"},
         {},
         {{"path", "/start"}, {"confirm", nullptr}}},
        {[](AppHandle& a) {
             // The notification has no confirm value, and the payload must still carry the key, as
             // null.
             on_notification_clicked(a, {"low-disk", "t", "b", "/start", std::nullopt, "Open"});
         },
         {"unminimize", "show", "set_focus"},
         {},
         {{"path", "/start"}, {"confirm", nullptr}}},
    };
    test::TempDir tmp;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A new recorder for each row, so calls and exit codes cannot carry over from the row
        // before.
        test::RecordingApp app{tmp.path()};
        cases[i].act(app);
        EXPECT_EQ(app.main_window.calls, cases[i].window_calls) << "case " << i;
        EXPECT_EQ(app.exit_codes, cases[i].exits) << "case " << i;
        auto pages = app.emitted("open-page");
        EXPECT_EQ(pages.empty() ? nlohmann::json(nullptr) : pages.back(), cases[i].open_page) << "case " << i;
    }
}

}  // namespace
}  // namespace quorvel
