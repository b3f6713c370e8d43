// The program opens its database by itself once the window has first been shown, off the
// event-loop thread, and logs a failure at WARN.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/open_database.h"
#include "app/setup.h"
#include "db/db_state.h"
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

}  // namespace
}  // namespace quorvel
