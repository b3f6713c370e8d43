// The program opens its database by itself once the window has first been shown, off the
// event-loop thread, logs each failure at WARN, says "db-opened" when it succeeds, and tries
// again while the keyring was only locked: when the user comes back or the window is shown.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/open_database.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "db/db_state.h"
#include "keyring_control.h"
#include "storage_fixture.h"
#include "support/recording_app.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class StartupOpen : public test::StorageTest {
protected:
    StartupOpen() { app.states().manage<db::DbState>(); }
    bool connected() {
        auto& state = app.state<db::DbState>();
        std::lock_guard lock(state.mutex);
        return state.connection != nullptr;
    }
    template <class F>
    bool wait_until(F done, std::chrono::seconds limit = 60s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    test::RecordingApp app{tmp.path()};
};

TEST_F(StartupOpen, OpensOnceAfterTheWindowIsShownWithoutBlockingTheEventLoop) {
    // The setup hook's own listener (setup() itself would start the monitors too).
    app.events().once("frontend-ready", [this](const json&) { show_main_window(app); });
    open_database_after_first_show(app);
    EXPECT_FALSE(connected()) << "nothing is opened at start-up";

    const auto before = std::chrono::steady_clock::now();
    app.emit("frontend-ready", json());
    // The window has been shown by the time the emit returns; the vault work (seconds of
    // scrypt) has not happened on this thread.
    EXPECT_EQ(app.main_window.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    ASSERT_TRUE(wait_until([&] { return connected(); }));
    EXPECT_TRUE(std::filesystem::exists(*app.app_local_data_dir() / ".local.db"));
    EXPECT_EQ(app.events().listener_count("frontend-ready"), 0u);
    ASSERT_TRUE(wait_until([&] { return !app.emitted("db-opened").empty(); }));
    EXPECT_EQ(app.emitted("db-opened"), std::vector<json>{json()});
}

TEST_F(StartupOpen, AFailureIsLoggedAtWarnWithItsText) {
    app.dir_error = "no folder for you";
    open_database_after_first_show(app);
    app.emit("frontend-ready", json());
    ASSERT_TRUE(wait_until([] { return !test::log_lines_with("DB open at start-up failed: ").empty(); }));
    const auto lines = test::log_lines_with("DB open at start-up failed: ");
    EXPECT_TRUE(lines.back().ends_with("[WARN] DB open at start-up failed: no folder for you")) << lines.back();
    EXPECT_FALSE(connected());
}

class StartupRetry : public StartupOpen {
protected:
    void TearDown() override {
        if (test::login_collection_locked()) EXPECT_EQ(test::unlock_login_collection(), "");
    }
    void come_back() {
        app.emit("user-idle", json{{"isIdle", true}, {"idleMs", 21000}});
        app.emit("user-idle", json{{"isIdle", false}, {"idleMs", 1200}});
    }
    void show_window() { EXPECT_FALSE(on_window_event(app, app.main_window, WindowEvent::Shown)); }
    // Waits for the n-th line (counted from the test's start) that holds the text.
    std::string nth_line(std::string_view text, std::size_t n) {
        const std::size_t before = baseline.contains(std::string(text)) ? baseline[std::string(text)] : 0;
        if (!wait_until([&] { return test::log_lines_with(text).size() >= before + n; })) return "<no such line>";
        return test::log_lines_with(text)[before + n - 1];
    }
    std::size_t lines_since_start(std::string_view text) {
        const std::size_t before = baseline.contains(std::string(text)) ? baseline[std::string(text)] : 0;
        return test::log_lines_with(text).size() - before;
    }
    void remember(std::initializer_list<std::string_view> texts) {
        for (auto t : texts) baseline[std::string(t)] = test::log_lines_with(t).size();
    }
    std::map<std::string, std::size_t> baseline;
};

constexpr std::string_view failed = "] DB open at start-up failed";
constexpr std::string_view locked_text =
    "keystead error: Keychain error: the keyring that holds the master key is locked; unlock it and Quorvel will try "
    "again";

TEST_F(StartupRetry, ALockedKeyringIsTriedAgainWhenTheUserComesBackOrShowsTheWindowUntilItOpens) {
    remember({failed, "] DB opened on another attempt"});
    ASSERT_EQ(test::lock_login_collection(), "");
    app.events().once("frontend-ready", [this](const json&) { show_main_window(app); });
    open_database_after_first_show(app);
    app.emit("frontend-ready", json());
    EXPECT_TRUE(nth_line(failed, 1).ends_with("[WARN] DB open at start-up failed: " + std::string(locked_text)));

    // Coming back: another attempt, one WARN line, still no talk of a missing key.
    come_back();
    EXPECT_TRUE(
        nth_line(failed, 2).ends_with("[WARN] DB open at start-up failed again (active): " + std::string(locked_text)));
    show_window();
    EXPECT_TRUE(
        nth_line(failed, 3).ends_with("[WARN] DB open at start-up failed again (window): " + std::string(locked_text)));
    EXPECT_FALSE(connected());
    EXPECT_TRUE(app.emitted("db-opened").empty());

    ASSERT_EQ(test::unlock_login_collection(), "");
    show_window();
    ASSERT_TRUE(wait_until([&] { return !app.emitted("db-opened").empty(); }));
    EXPECT_TRUE(connected());
    EXPECT_TRUE(
        nth_line("] DB opened on another attempt", 1).ends_with("[INFO] DB opened on another attempt (window)"));

    // Open now: neither trigger starts anything. A new attempt would meet the locked keyring and
    // say so within a second.
    ASSERT_EQ(test::lock_login_collection(), "");
    come_back();
    show_window();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(lines_since_start(failed), 3u);
    EXPECT_EQ(app.emitted("db-opened").size(), 1u);
}

TEST_F(StartupRetry, BeingActiveWithoutHavingBeenIdleIsNoReturn) {
    remember({failed});
    ASSERT_EQ(test::lock_login_collection(), "");
    open_database_after_first_show(app);
    app.emit("frontend-ready", json());
    ASSERT_NE(nth_line(failed, 1), "<no such line>");
    for (int i = 0; i < 3; ++i) app.emit("user-idle", json{{"isIdle", false}, {"idleMs", 300}});
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(lines_since_start(failed), 1u);
}

TEST_F(StartupRetry, AFailureThatCannotPassIsNotTriedAgain) {
    remember({failed});
    app.dir_error = "no folder for you";
    open_database_after_first_show(app);
    app.emit("frontend-ready", json());
    ASSERT_NE(nth_line(failed, 1), "<no such line>");
    come_back();
    show_window();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lines_since_start(failed), 1u);
}

}  // namespace
}  // namespace quorvel
