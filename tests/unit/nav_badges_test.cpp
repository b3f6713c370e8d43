/*
 * Checks how the navigation badges are worked out from the connection and disk stores, how they
 * are written as JSON and how they are emitted. Each test that needs state describes it in a small
 * struct, which a helper turns into managed stores on a recording app. The badge code then reads
 * those stores, and the tests compare the resulting payload, log lines or events.
 */
#include <gtest/gtest.h>

#include "connection_monitor/connection_monitor.h"
#include "disk_monitor/disk_monitor.h"
#include "nav_badges/nav_badges.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

// The cases name only the store contents they care about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel {
namespace {

using nlohmann::json;

// Describes the state of one case. The two bools say whether a store is registered at all, which
// differs from a registered store that holds no result.
struct Stores {
    bool connection = true;
    // No value means the connection is stored as offline; a value means online with that drift in
    // milliseconds.
    std::optional<std::uint64_t> drift;
    bool disk = true;
    std::optional<bool> low;  // none: no disk result yet
};

void fill(test::RecordingApp& app, const Stores& s) {
    if (s.connection) {
        app.states().manage<connection_monitor::ConnectionStore>();
        connection_monitor::ConnectionStatus status;
        status.state =
            s.drift ? connection_monitor::ConnectionState::Online : connection_monitor::ConnectionState::Offline;
        status.drift_ms = s.drift;
        // A drift goes together with a server time, so the record stays consistent; the value 1
        // itself is not checked.
        if (s.drift) status.server_time_ms = 1;
        app.state<connection_monitor::ConnectionStore>().replace(status);
    }
    if (s.disk) {
        app.states().manage<disk_monitor::DiskStore>();
        // Without a value the disk store is registered but left empty. Otherwise 1 byte or 2^40
        // bytes are free out of 2^41, so the numbers agree with the low flag passed beside them.
        if (s.low)
            app.state<disk_monitor::DiskStore>().replace(
                disk_monitor::DiskStatus{"/", *s.low ? 1u : 1ull << 40, 1ull << 41, *s.low, 1});
    }
}

// Pins the limit and the precedence for the start badge: a drift of 300000 gives null and 300001
// gives "bad", whatever the disk says. With no excessive drift, a low disk gives "warn". Absent
// stores or results count as nothing to report, not as an error.
TEST(NavBadges, StartBadgeFromDriftThenDisk) {
    struct Case {
        std::string name;
        Stores stores;
        json start;
    } cases[] = {
        {"drift at the limit is fine", {.drift = 300000, .low = false}, nullptr},
        {"drift past the limit is bad", {.drift = 300001, .low = false}, "bad"},
        {"drift wins over low disk", {.drift = 400000, .low = true}, "bad"},
        {"offline with low disk warns", {.drift = std::nullopt, .low = true}, "warn"},
        {"small drift, disk fine", {.drift = 1000, .low = false}, nullptr},
        {"small drift, low disk", {.drift = 1000, .low = true}, "warn"},
        {"no disk result yet", {.drift = 1000, .low = std::nullopt}, nullptr},
        {"no stores at all", {.connection = false, .disk = false}, nullptr},
        {"no connection store, low disk", {.connection = false, .low = true}, "warn"},
        {"no disk store, large drift", {.drift = 999999, .disk = false}, "bad"},
    };
    test::TempDir tmp;
    for (const Case& c : cases) {
        // A fresh app for each case keeps stores registered by one case from reaching the next.
        test::RecordingApp app{tmp.path()};
        fill(app, c.stores);
        json payload = nav_badges::to_json(nav_badges::compute(app));
        EXPECT_EQ(payload, (json{{"start", c.start},
                                 {"account", nullptr},
                                 {"data", nullptr},
                                 {"apps", nullptr},
                                 {"other", nullptr},
                                 {"settings", nullptr}}))
            << c.name;
    }
}

TEST(NavBadges, EveryLevelHasItsWordAndEveryKeyIsWritten) {
    // The values are positional, in the order start, account, data, apps, other, settings. An
    // empty badge must still be written, as null.
    nav_badges::NavBadges all{nav_badges::BadgeLevel::Ok,  nav_badges::BadgeLevel::Warn,
                              nav_badges::BadgeLevel::Bad, std::nullopt,
                              nav_badges::BadgeLevel::Ok,  std::nullopt};
    EXPECT_EQ(nav_badges::to_json(all).dump(),
              R"({"start":"ok","account":"warn","data":"bad","apps":null,"other":"ok","settings":null})");
}

TEST(NavBadges, EmitLogsTheReasonAndSendsThePayload) {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    test::LogCapture log;
    fill(app, {.drift = 300001, .low = true});
    nav_badges::emit_nav_badges(app, "idle");
    // The state has not changed since the first call, yet a second event is expected: emitting
    // does not filter out repeats.
    nav_badges::emit_nav_badges(app, "active");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[INFO] Nav badges: emitting (idle)", "[INFO] Nav badges: emitting (active)"}));
    auto events = app.emitted("nav-badges");
    ASSERT_EQ(events.size(), 2u);
    for (const json& e : events) {
        EXPECT_EQ(e.size(), 6u);
        EXPECT_EQ(e["start"], "bad");
    }
}

TEST(NavBadges, SpawnedRefreshRunsOnTheRuntime) {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    fill(app, {.connection = false, .low = true});
    // Written by the listener on the emitting thread. It is read after shutdown(), so that the
    // runtime's work is over by then.
    std::thread::id emitted_on;
    app.events().listen("nav-badges", [&](const json&) { emitted_on = std::this_thread::get_id(); });
    nav_badges::spawn_emit_nav_badges(app, "idle");
    ASSERT_TRUE(test::eventually([&] { return app.emitted("nav-badges").size() == 1; }));
    app.runtime().shutdown();
    EXPECT_NE(emitted_on, std::this_thread::get_id());
    EXPECT_EQ(app.emitted("nav-badges")[0]["start"], "warn");
}

}  // namespace
}  // namespace quorvel
