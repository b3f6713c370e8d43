/*
 * Checks when the connection monitor probes its server, first as arithmetic and then as a running
 * task. The first three tests call the pure functions: next_delay takes the moment, the cadence
 * and a jitter and returns how long to wait, while jittered and draw_jitter are held to their
 * ranges. The fixture test starts the monitor against a local HTTPS server and compares the
 * requests the server counted with the "connection-status" events the app recorded. It works
 * through one sequence of hiding, network change and showing, so each step relies on the state the
 * step before it left.
 */
#include <gtest/gtest.h>

#include <thread>

#include "connection_monitor/cadence.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/runtime.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using connection_monitor::Cadence;
using connection_monitor::Moment;
using std::chrono::milliseconds;

TEST(ProbeCadence, NextDelayFollowsTheWindowAndTheNetwork) {
    const Cadence cadence{.shown = 5s, .hidden = 60s};
    struct Case {
        std::string why;
        Moment moment;
        double jitter;
        milliseconds delay;
    } cases[] = {
        {"shown, just checked: the page's 5 s", {true, false, 0ms}, 0.7, 5000ms},
        {"shown, checked 2 s ago", {true, false, 2000ms}, 0.0, 3000ms},
        {"just shown after a long hidden pause: at once", {true, false, 41'000ms}, -0.3, 0ms},
        {"shown right after a check: no extra check", {true, false, 300ms}, 0.0, 4700ms},
        {"hidden, just checked, no jitter", {false, false, 0ms}, 0.0, 60'000ms},
        {"hidden, the longest pause", {false, false, 0ms}, 1.0, 66'000ms},
        {"hidden, the shortest pause", {false, false, 0ms}, -1.0, 54'000ms},
        {"hidden half-way", {false, false, 30'000ms}, 0.5, 33'000ms},
        {"just hidden 2 s after a check", {false, false, 2000ms}, 0.0, 58'000ms},
        {"hidden past the pause (a late wake)", {false, false, 70'000ms}, 0.0, 0ms},
        {"network changed while hidden: at once", {false, true, 20'000ms}, 0.9, 0ms},
        {"network changed while shown: at once", {true, true, 1500ms}, 0.0, 0ms},
        {"network changed right after a check: once the burst settles", {false, true, 200ms}, 0.0, 800ms},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connection_monitor::next_delay(c.moment, cadence, c.jitter), c.delay) << c.why;
}

// With both pauses at 5 s the hidden window still gets its jitter, so the delay is a range: 10
// percent of 5 s is 500 ms either way.
TEST(ProbeCadence, TheOldCadenceComesBackWithAHiddenPauseOf5s) {
    const Cadence old{.shown = 5s, .hidden = 5s};
    for (double jitter : {-1.0, 0.0, 1.0}) {
        milliseconds delay = connection_monitor::next_delay({false, false, 0ms}, old, jitter);
        EXPECT_GE(delay, 4500ms) << jitter;
        EXPECT_LE(delay, 5500ms) << jitter;
    }
}

TEST(ProbeCadence, JitterStaysWithinTenPercent) {
    struct Case {
        std::string why;
        double jitter;
        milliseconds pause;
    } cases[] = {
        {"none", 0.0, 60'000ms},         {"most", 1.0, 66'000ms},         {"least", -1.0, 54'000ms},
        {"beyond, held", 3.0, 66'000ms}, {"below, held", -7.5, 54'000ms},
    };
    for (const Case& c : cases) EXPECT_EQ(connection_monitor::jittered(60s, c.jitter), c.pause) << c.why;
    // Range checks alone would pass for a generator that returned zero each time. Seeing draws on
    // both sides of one half shows that they really spread; with 2000 even draws, missing an outer
    // quarter is practically impossible.
    bool below = false, above = false;
    for (int i = 0; i < 2000; ++i) {
        double j = connection_monitor::draw_jitter();
        ASSERT_GE(j, -1.0);
        ASSERT_LE(j, 1.0);
        below = below || j < -0.5;
        above = above || j > 0.5;
    }
    EXPECT_TRUE(below && above) << "the draws do not spread the pauses";
}

// The monitor's task against the HTTPS test server: a shown cadence short enough to see several
// checks, a hidden one longer than the test, so that any check while hidden came from a wake.
class ProbeWakesTest : public ::testing::Test {
protected:
    // The CA file and the store have to be in place before a test calls start, since the monitor
    // works from this app and connects to a server whose certificate comes from the test's own CA.
    void SetUp() override {
        app.mutable_config().tls_extra_ca_file = server.ca_file();
        app.states().manage<connection_monitor::ConnectionStore>();
        server.route("/probe", {.status = 200});
    }
    int checks() const { return server.count("/probe"); }
    // Waits long enough for several shown checks to have come, had the window been shown.
    static void let_time_pass() { std::this_thread::sleep_for(600ms); }

    // The app is built from the temporary folder's path, so the folder must be declared before it.
    test::HttpsServer server;
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
};

TEST_F(ProbeWakesTest, HiddenRestsShownWakesNetworkChangeWakes) {
    connection_monitor::start(app, server.url("/probe"), {.shown = 50ms, .hidden = 1h});
    ASSERT_TRUE(test::eventually([&] { return checks() >= 3; })) << "the window counts as shown at start";

    connection_monitor::window_shown(app, false);
    // A request is counted by the server before its status event is emitted. Equal counts mean no
    // check is half done, which gives a steady number to compare with.
    ASSERT_TRUE(test::eventually([&] { return app.emitted("connection-status").size() == std::size_t(checks()); }));
    const int hidden_at = checks();
    let_time_pass();
    // One check may have been under way as the window was hidden.
    EXPECT_LE(checks(), hidden_at + 1) << "checks went on at the shown cadence while hidden";

    // A new baseline is taken here because the check allowed above may have come in since the
    // first one.
    const int before_change = checks();
    connection_monitor::network_changed(app);
    ASSERT_TRUE(test::eventually([&] { return checks() == before_change + 1; })) << "no check after a network change";
    // Waiting again after the first new check would expose a network change that set the fast
    // cadence going instead of one single check.
    let_time_pass();
    EXPECT_EQ(checks(), before_change + 1) << "the network change started more than one check";

    connection_monitor::window_shown(app, true);
    // One of these four is the check from the network change, so showing the window must bring at
    // least three more. A single wake-up check would not be enough.
    ASSERT_TRUE(test::eventually([&] { return checks() >= before_change + 4; })) << "showing did not bring back 50 ms";
    // The runtime is stopped before the last comparison, so that no check can raise one count
    // between the two reads.
    app.runtime().shutdown();
    EXPECT_EQ(app.emitted("connection-status").size(), std::size_t(checks()));
}

}  // namespace
}  // namespace quorvel
