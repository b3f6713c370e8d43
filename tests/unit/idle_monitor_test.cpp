/*
 * Tests how the idle monitor turns readings of the time since the last input into stored status,
 * events and log lines, and what it sets off when the user leaves or returns. Most tests call poll
 * directly with a scripted idle time and clock, and the tracker carries the verdict from one poll
 * to the next. Two others run the background task, once polling at an interval and once driven by
 * a watch. The last group measures real idle time on an Xvfb display, each test in a child process
 * because the display setting and the X connection belong to the whole process.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <regex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/setup.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/runtime.h"
#include "disk_monitor/disk_monitor.h"
#include "idle_monitor/idle_monitor.h"
#include "platform/idle_time.h"
#include "self_updater/self_updater.h"
#include "support/comma_locale.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "update_checker/update_checker.h"

// POSIX leaves it to the program to declare this variable; posix_spawnp below needs it to pass the
// environment on.
extern char** environ;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using idle_monitor::IdleStatus;
using idle_monitor::IdleStore;
using nlohmann::json;
using Lines = std::vector<std::string>;

TEST(IdleTicks, DifferenceSurvivesTheCounterWrap) {
    struct Case {
        std::uint32_t now, last;
        std::uint64_t idle;
    } cases[] = {
        {1000, 400, 600},     {0, 0, 0},
        {5, 0xFFFFFFF0u, 21},                                 // wrapped between the last input and now
        {0, 0xFFFFFFFFu, 1},  {0xFFFFFFFFu, 0, 0xFFFFFFFFu},  // the longest idle time the counters can tell
    };
    // The subtraction is done modulo 2^32. With last at 0xFFFFFFF0 and now at 5, it takes 16 ticks
    // to reach the wrap and 5 more after it, so 21. Widening to 64 bits before subtracting would
    // break this.
    for (const Case& c : cases) EXPECT_EQ(platform::idle_from_ticks(c.now, c.last), c.idle) << c.now << " " << c.last;
}

TEST(IdleStatusJson, KeysAndTheStoresFirstValue) {
    // Before the first poll the store already holds a valid status: not idle, with the threshold
    // filled in and a check time of 0.
    IdleStore store(20s);
    EXPECT_EQ(nlohmann::json(idle_monitor::to_json(store.read())),
              (json{{"idleMs", 0}, {"isIdle", false}, {"thresholdMs", 20000}, {"checkedAtMs", 0}}));
    EXPECT_EQ(store.threshold, 20s);
}

// The program's other parts as start-up leaves them, with the self-update endpoint on a local
// server and a scripted idle time and clock.
class IdleMonitorTest : public ::testing::Test {
protected:
    // The transitions look these components up in the app's states, so they must be registered
    // before the first poll. The endpoint answers 204, which the updater reports as "no update".
    void SetUp() override {
        server.route("/latest.json", {.status = 204});
        self_updater::Settings settings = self_updater::default_settings(app.config());
        settings.endpoint = server.url("/latest.json");
        settings.extra_ca_file = server.ca_file();
        app.states().manage<connection_monitor::ConnectionStore>();
        app.states().manage<IdleStore>(20s);
        app.states().manage<self_updater::Component>(settings);
        app.states().manage<update_checker::UpdateCheckerState>();
        app.states().manage<disk_monitor::DiskStore>();
    }

    // Polls once with this idle time at this wall-clock time.
    IdleStatus poll_at(std::uint64_t idle_ms, std::uint64_t now_ms) {
        // Each reading of the clock gives one millisecond more, so the tests can tell the readings
        // of one poll apart. The first becomes the walk-away time (1'005'000), the second
        // checkedAtMs (5001 for a poll at 5000).
        std::uint64_t reading = now_ms;
        idle_monitor::Sources sources{[idle_ms] { return idle_ms; }, [&reading] { return reading++; }};
        return idle_monitor::poll(app, tracker, 20s, sources, idle_transitions());
    }

    Lines idle_lines() const { return log.matching("Idle monitor: "); }

    // The order of these members matters: app is built from tmp's path and, as members are
    // destroyed in reverse, is gone before the directory and the server are.
    test::HttpsServer server;
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    test::LogCapture log;
    // Kept for the whole test, since a change is only seen by comparing a poll with the one
    // before.
    idle_monitor::Tracker tracker;
};

TEST_F(IdleMonitorTest, EveryPollIsStoredAndSent) {
    // One millisecond below the threshold is still active and exactly 20000 is idle, so the
    // threshold itself counts as idle.
    IdleStatus status = poll_at(19999, 5000);
    EXPECT_EQ(status, (IdleStatus{19999, false, 20000, 5001}));
    status = poll_at(20000, 6000);
    EXPECT_EQ(status, (IdleStatus{20000, true, 20000, 6001}));
    EXPECT_EQ(app.state<IdleStore>().read(), status);
    EXPECT_EQ(
        app.emitted("user-idle"),
        (std::vector<json>{{{"idleMs", 19999}, {"isIdle", false}, {"thresholdMs", 20000}, {"checkedAtMs", 5001}},
                           {{"idleMs", 20000}, {"isIdle", true}, {"thresholdMs", 20000}, {"checkedAtMs", 6001}}}));
}

TEST_F(IdleMonitorTest, FirstPollOnlyEstablishesTheVerdict) {
    for (std::uint64_t idle : {25000u, 0u}) {
        // A new app and tracker for each start value, as only the first poll of a tracker is of
        // interest. No transitions are passed, so just the idle store has to be registered.
        test::RecordingApp fresh{tmp.path()};
        fresh.states().manage<IdleStore>(20s);
        idle_monitor::Tracker first;
        idle_monitor::Sources sources{[idle] { return idle; }, [] { return 1000; }};
        idle_monitor::poll(fresh, first, 20s, sources);
        EXPECT_EQ(first.previous, idle >= 20000);
        EXPECT_EQ(fresh.emitted().size(), 1u);
    }
    EXPECT_TRUE(idle_lines().empty());
}

TEST_F(IdleMonitorTest, WalkingAwayRunsTheDiskCheckThenTheUpdateCheckAndTheBadges) {
    // The first poll only sets the starting verdict, here active; without it the next one would
    // not count as a walk-away.
    poll_at(3000, 1'000'000);
    poll_at(21340, 1'005'000);
    EXPECT_EQ(tracker.idle_since_ms, 1'005'000u);
    // Still idle: nothing more.
    poll_at(26000, 1'010'000);
    poll_at(31000, 1'015'000);

    // The update check and the badges finish after poll has returned, so the test waits for their
    // traces before it compares anything.
    ASSERT_TRUE(test::eventually([&] {
        return server.count("/latest.json") == 1 && !log.matching("Updater:").empty() &&
               app.emitted("nav-badges").size() == 1;
    }));
    app.runtime().shutdown();
    EXPECT_EQ(idle_lines(), (Lines{"[INFO] Idle monitor: User became idle (is idle for 21.3 s)"}));
    Lines lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    // The order is checked on the full log: the idle line first, then the disk check directly
    // after it. What follows runs concurrently, so those lines are looked up by their prefix
    // instead.
    EXPECT_EQ(lines[0], "[INFO] Idle monitor: User became idle (is idle for 21.3 s)");
    EXPECT_TRUE(lines[1].find("Disk monitor: ") != std::string::npos &&
                lines[1].find(" (idle) mount=") != std::string::npos)
        << lines[1];
    EXPECT_EQ(log.matching("Disk monitor: ").size(), 1u);
    EXPECT_EQ(log.matching("Updater: "), (Lines{"[INFO] Updater: no update (idle)"}));
    EXPECT_EQ(log.matching("Nav badges: "), (Lines{"[INFO] Nav badges: emitting (idle)"}));
    EXPECT_EQ(app.emitted("disk-space").size(), 1u);
    // The status event goes out on all four polls, while the disk event above went out once, on
    // the change to idle.
    EXPECT_EQ(app.emitted("user-idle").size(), 4u);
}

TEST_F(IdleMonitorTest, ComingBackReportsTheTimeAwayAndRefreshesTheBadges) {
    poll_at(0, 1'000'000);
    poll_at(20000, 1'005'000);
    poll_at(25000, 1'010'000);
    // The time away runs from the poll that noticed the walk-away, not from the last input:
    // 1'017'360 - 1'005'000 = 12360 ms, logged as 12.4 s.
    poll_at(1200, 1'017'360);
    EXPECT_EQ(tracker.idle_since_ms, std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return app.emitted("nav-badges").size() == 2; }));
    app.runtime().shutdown();
    EXPECT_EQ(idle_lines(), (Lines{"[INFO] Idle monitor: User became idle (is idle for 20.0 s)",
                                   "[INFO] Idle monitor: User became active (was idle for 12.4 s)"}));
    Lines badges = log.matching("Nav badges: ");
    // The two badge lines are written by separate tasks and may come in either order, so they are
    // sorted before comparing.
    std::sort(badges.begin(), badges.end());
    EXPECT_EQ(badges, (Lines{"[INFO] Nav badges: emitting (active)", "[INFO] Nav badges: emitting (idle)"}));
}

TEST_F(IdleMonitorTest, AReturnWithinTheFirstSecondIsOnlyRecorded) {
    poll_at(0, 1'000'000);
    poll_at(22000, 1'005'000);
    // Input 0.9 s ago: the verdict turns to active, nothing else happens.
    poll_at(999, 1'010'000);
    EXPECT_EQ(tracker.previous, false);
    // The walk-away time is left in place, because this return was too fresh to be handled as one.
    EXPECT_EQ(tracker.idle_since_ms, 1'005'000u);
    // Idle again: a new walk-away, whose time replaces the old one.
    poll_at(20500, 1'030'000);
    EXPECT_EQ(tracker.idle_since_ms, 1'030'000u);
    // An idle time of exactly 1000 ms does count as a return. The time away is 1'040'000 -
    // 1'030'000, so 10.0 s, measured from the second walk-away only.
    poll_at(1000, 1'040'000);
    // Three badge events: two walk-aways and one return. The return at 999 ms sent none.
    ASSERT_TRUE(test::eventually([&] { return app.emitted("nav-badges").size() == 3; }));
    app.runtime().shutdown();
    EXPECT_EQ(idle_lines(), (Lines{"[INFO] Idle monitor: User became idle (is idle for 22.0 s)",
                                   "[INFO] Idle monitor: User became idle (is idle for 20.5 s)",
                                   "[INFO] Idle monitor: User became active (was idle for 10.0 s)"}));
    EXPECT_EQ(app.emitted("disk-space").size(), 2u);
}

TEST_F(IdleMonitorTest, ComingBackWithoutAWalkAwayReportsNoTimeAway) {
    // The first poll found the user idle already, so no walk-away time was ever taken.
    poll_at(60000, 1'000'000);
    // With no walk-away time to subtract, the line says 0.0 s, but the return is still logged and
    // still refreshes the badges.
    poll_at(4000, 1'005'000);
    // A clock that went backwards gives no negative time either.
    poll_at(30000, 2'000'000);
    // The clock now reads 500 seconds before the walk-away. With unsigned numbers a plain
    // subtraction would give a huge value, so the result has to stop at 0.
    poll_at(5000, 1'500'000);
    ASSERT_TRUE(test::eventually([&] { return app.emitted("nav-badges").size() == 3; }));
    app.runtime().shutdown();
    EXPECT_EQ(idle_lines(), (Lines{"[INFO] Idle monitor: User became active (was idle for 0.0 s)",
                                   "[INFO] Idle monitor: User became idle (is idle for 30.0 s)",
                                   "[INFO] Idle monitor: User became active (was idle for 0.0 s)"}));
}

// The program's C locale follows the user's, so a decimal comma must not reach the lines.
TEST_F(IdleMonitorTest, NumbersKeepADecimalPointUnderACommaLocale) {
    test::CommaLocale comma;
    // The machine may have no locale with a decimal comma. The test is then skipped with the
    // reason, since passing would prove nothing.
    if (!comma.active()) GTEST_SKIP() << comma.why_not();
    poll_at(0, 1'000'000);
    poll_at(21340, 1'005'000);
    poll_at(1200, 1'017'360);
    ASSERT_TRUE(test::eventually([&] { return app.emitted("nav-badges").size() == 2; }));
    app.runtime().shutdown();
    EXPECT_EQ(idle_lines(), (Lines{"[INFO] Idle monitor: User became idle (is idle for 21.3 s)",
                                   "[INFO] Idle monitor: User became active (was idle for 12.4 s)"}))
        << "under " << comma.name();
    Lines disk = log.matching("Disk monitor: ");
    ASSERT_EQ(disk.size(), 1u);
    // The byte count must be digits only up to the end of the line, so a thousands separator from
    // the locale would fail the match.
    EXPECT_TRUE(std::regex_search(disk[0], std::regex(R"( available=[0-9]+ bytes$)"))) << disk[0];
}

TEST_F(IdleMonitorTest, TheTaskPollsUntilTheRuntimeStops) {
    // The script is read on the task's thread, so access to it goes through this mutex.
    std::mutex m;
    std::deque<std::uint64_t> script = {1000, 2000, 21000, 22000};
    idle_monitor::Sources sources{[&] {
                                      std::lock_guard lock(m);
                                      std::uint64_t v = script.front();
                                      // The last value stays in the queue, so the task can go on
                                      // polling for any number of rounds and front() is never
                                      // called on an empty deque.
                                      if (script.size() > 1) script.pop_front();
                                      return v;
                                  },
                                  {}};
    idle_monitor::start(app, 20s, 10ms, idle_transitions(), sources);
    ASSERT_TRUE(test::eventually([&] { return app.emitted("user-idle").size() >= 6; }));
    // Also needed because the sources refer to locals of this test: the task must have stopped
    // before they go out of scope.
    app.runtime().shutdown();
    auto events = app.emitted("user-idle");
    EXPECT_EQ(events[0]["idleMs"], 1000);
    EXPECT_EQ(events[2]["isIdle"], true);
    for (const json& e : events) EXPECT_EQ(e["thresholdMs"], 20000);
    EXPECT_EQ(nlohmann::json(idle_monitor::to_json(app.state<IdleStore>().read())), events.back());
    // 21000 and all the readings of 22000 after it are one idle stretch, so there is a single line
    // for the change.
    EXPECT_EQ(idle_lines().size(), 1u);
    auto count = events.size();
    // Five poll intervals. A task that had outlived the shutdown would have sent more events by
    // then.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app.emitted("user-idle").size(), count);
}

// With a watch that tells of crossings, the task polls once at start and then only when told:
// at once for a walk-away, after return_settle for a return, so the return counts.
TEST_F(IdleMonitorTest, WithAWatchTheTaskPollsOnlyAtCrossings) {
    std::mutex m;
    std::uint64_t idle_now = 1000;
    std::function<void(bool)> tell;
    idle_monitor::Sources sources{
        .idle_ms =
            [&] {
                std::lock_guard lock(m);
                return idle_now;
            },
        .now_ms = {},
        .watch = [&](std::chrono::milliseconds threshold,
                     std::function<void(bool)> on_change) -> std::expected<platform::IdleWatch, std::string> {
            EXPECT_EQ(threshold, 20s);
            std::lock_guard lock(m);
            tell = std::move(on_change);
            // An empty watch is enough: the test keeps the callback and reports the crossings
            // itself, so no real source has to be running.
            return platform::IdleWatch();
        },
    };
    auto told = [&](bool idle, std::uint64_t idle_ms) {
        std::function<void(bool)> f;
        {
            std::lock_guard lock(m);
            idle_now = idle_ms;
            // The callback is copied under the lock but called after its release. Calling it with
            // the lock held could deadlock if it led to a poll, since idle_ms takes the same
            // mutex.
            f = tell;
        }
        f(idle);
    };
    // A poll interval that would have polled dozens of times by the end.
    idle_monitor::start(app, 20s, 10ms, idle_transitions(), sources);
    // Waits for the callback as well as for the first event, because calling an empty
    // std::function would throw.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(m);
        return tell != nullptr && app.emitted("user-idle").size() == 1;
    }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app.emitted("user-idle").size(), 1u) << "polled without a crossing";

    told(true, 20000);
    ASSERT_TRUE(test::eventually([&] { return app.emitted("user-idle").size() == 2; }));
    EXPECT_EQ(app.emitted("user-idle")[1]["isIdle"], true);
    // The idle time given is exactly return_settle, what a real counter would show when the task
    // polls that long after the input. A smaller value could fall under the first-second rule and
    // the return would only be recorded.
    told(false, idle_monitor::return_settle.count());
    ASSERT_TRUE(test::eventually([&] { return app.emitted("user-idle").size() == 3; }));
    ASSERT_TRUE(test::eventually([&] { return app.emitted("nav-badges").size() == 2; }));
    // Time for a surplus poll to show up, so that the count of 3 below means one at start and one
    // for each crossing.
    std::this_thread::sleep_for(300ms);
    app.runtime().shutdown();
    EXPECT_EQ(app.emitted("user-idle").size(), 3u);
    EXPECT_EQ(app.emitted("user-idle")[2]["isIdle"], false);
    Lines lines = idle_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[INFO] Idle monitor: User became idle")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[INFO] Idle monitor: User became active")) << lines[1];
    EXPECT_EQ(log.matching("Idle time: "),
              (Lines{"[INFO] Idle time: told by the windowing system at the threshold, not polled"}));
}

// Xvfb on a display it picks itself, stopped at the end.
class Xvfb {
public:
    Xvfb() {
        // Xvfb writes the number of the display it chose to the descriptor given with -displayfd,
        // followed by a line break. The pipe carries it back, with its write end placed at
        // descriptor 3 in the child.
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
        // posix_spawnp returns an error number on failure and does not promise what it leaves in
        // pid_, so it is set back to -1; otherwise stop could signal an unrelated process.
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must close its copy of the write end. Otherwise the read below would not see
        // the end of the pipe when Xvfb exits early, and would wait for the full 30 s.
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&pfd, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        // An empty display name tells the callers that the server did not start.
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() { stop(); }
    void stop() {
        // Makes a second call harmless: the tests stop the server by hand, and the destructor may
        // run after that.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Waits for the exit, so that no zombie stays behind and the display is really gone when
        // stop returns.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

int run(const std::string& command) { return std::system(command.c_str()); }

// The X connection is opened once per process, so this runs in a child of its own.
TEST(IdleTimeOnX11, GrowsWithoutInputAndResetsOnAMouseMove) {
    // In this style googletest runs the test binary again for the child, so the statement starts
    // in a process that has not opened an X connection or started any threads yet. The growth
    // asked for is 1000 ms after a sleep of 1500, which leaves room for timing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Xvfb x;
            if (x.display().empty()) {
                std::fprintf(stderr, "result: Xvfb did not start\n");
                std::_Exit(2);
            }
            setenv("DISPLAY", x.display().c_str(), 1);
            std::uint64_t first = platform::idle_millis();
            std::this_thread::sleep_for(1500ms);
            std::uint64_t later = platform::idle_millis();
            int moved = run("xdotool mousemove 40 50 >/dev/null 2>&1");
            std::uint64_t after = platform::idle_millis();
            std::fprintf(stderr, "result: first=%llu later=%llu after=%llu moved=%d\n",
                         static_cast<unsigned long long>(first), static_cast<unsigned long long>(later),
                         static_cast<unsigned long long>(after), moved);
            bool ok = moved == 0 && later >= first + 1000 && after < later;
            x.stop();  // _Exit skips destructors, and the server holds the test's pipes
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "result: ");
}

// In the child: a fresh Xvfb, a watch at 1.5 s, an input before it and one after the first
// walk-away. The exit code says whether the watch told idle, back, idle, and nothing else.
int watch_an_xvfb_display() {
    Xvfb x;
    if (x.display().empty()) {
        std::fprintf(stderr, "result: Xvfb did not start\n");
        return 2;
    }
    // Must come before the first call that opens an X connection, as that call reads DISPLAY.
    setenv("DISPLAY", x.display().c_str(), 1);
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> told;
    // Waits for a total number of reports, not for the next one, so a report that came before the
    // call is not missed.
    auto wait_for = [&](std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 30s, [&] { return told.size() >= n; });
    };
    // This input resets the idle counter, so the watch starts well below its 1.5 s threshold and
    // has a crossing to report.
    int moved = run("xdotool mousemove 10 10 >/dev/null 2>&1");
    auto watch = platform::watch_idle(1500ms, [&](bool idle) {
        std::lock_guard lock(m);
        told.push_back(idle);
        cv.notify_all();
    });
    bool ok = moved == 0 && watch.has_value() && wait_for(1);
    std::this_thread::sleep_for(1500ms);  // still idle: nothing more to tell
    // One mouse move has to produce two reports: active at once, then idle again when another 1.5
    // s have passed without input.
    ok = ok && run("xdotool mousemove 40 50 >/dev/null 2>&1") == 0 && wait_for(2) && wait_for(3);
    std::this_thread::sleep_for(500ms);
    {
        std::lock_guard lock(m);
        std::fprintf(stderr, "result: watch=%s told=", watch ? "yes" : watch.error().c_str());
        for (bool t : told) std::fprintf(stderr, "%d", t ? 1 : 0);
        std::fprintf(stderr, "\n");
        // Compares the whole sequence, so a repeated or extra report during either sleep fails the
        // test even though all the waits succeeded.
        ok = ok && told == std::vector<bool>{true, false, true};
    }
    if (watch) watch = platform::IdleWatch();  // joins the watch's thread before the server goes
    x.stop();
    return ok ? 0 : 1;
}

// The real X server's idle counter: told once at the threshold, once at the first input after it,
// and nothing in between; in a child of its own for the display it sets.
TEST(IdleWatchOnX11, ToldAtTheThresholdAndAtTheFirstInputAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before _Exit is called, so its locals are destroyed normally and Xvfb
    // has already been stopped.
    EXPECT_EXIT(std::_Exit(watch_an_xvfb_display()), ::testing::ExitedWithCode(0), "result: ");
}

TEST(IdleWatchOnX11, RefusedWithoutADisplaySoTheMonitorPolls) {
    // The exact error text is checked in the child, and the exit code carries the verdict out. The
    // "result: " line on stderr is there for the message googletest prints on a failure.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            auto watch = platform::watch_idle(20s, [](bool) {});
            std::fprintf(stderr, "result: %s\n", watch ? "watching" : watch.error().c_str());
            std::_Exit(!watch && watch.error() == "no X display" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "result: ");
}

TEST(IdleTimeOnX11, IsZeroWithoutADisplay) {
    // Without a display the reading is 0, which the monitor takes as active, so a machine without
    // X does not set off the walk-away work.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            std::uint64_t idle = platform::idle_millis();
            std::fprintf(stderr, "result: %llu\n", static_cast<unsigned long long>(idle));
            std::_Exit(idle == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "result: ");
}

}  // namespace
}  // namespace quorvel
