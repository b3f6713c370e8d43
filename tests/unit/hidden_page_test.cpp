#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "shell_core/hidden_page.h"

namespace quorvel::page_hold {
namespace {

std::vector<std::string> names(const std::vector<HeldEvent>& held) {
    std::vector<std::string> out;
    for (const auto& e : held) out.push_back(e.event);
    return out;
}

TEST(HiddenPage, OnlyStatusSnapshotsWaitAndOnlyWhileTheWindowIsHidden) {
    struct Case {
        const char* event;
        bool snapshot;
    } cases[] = {
        {"connection-status", true},    {"user-idle", true},          {"disk-space", true}, {"nav-badges", true},
        {"update-available", false},    {"download-progress", false}, {"db-opened", false}, {"frontend-ready", false},
        {"deep-link://new-url", false}, {"User-Idle", false},         {"", false},
    };
    for (const auto& c : cases) {
        HiddenPage page;
        // Before the first hide (start-up, the page loading) nothing waits.
        EXPECT_FALSE(page.hold(c.event, Payload::object())) << c.event;
        page.hidden();
        EXPECT_EQ(page.hold(c.event, Payload::object()), c.snapshot) << c.event;
        EXPECT_EQ(page.shown().size(), c.snapshot ? 1u : 0u) << c.event;
        // Shown again: the page hears everything at once.
        EXPECT_FALSE(page.hold(c.event, Payload::object())) << c.event;
    }
}

TEST(HiddenPage, TheLatestOfEachComesBackInTheOrderTheLatestArrived) {
    HiddenPage page;
    page.hidden();
    for (int i = 0; i < 100; ++i) {
        page.hold("connection-status", Payload{{"n", i}});
        page.hold("user-idle", Payload{{"n", i}});
    }
    page.hold("disk-space", Payload{{"n", 0}});
    page.hold("connection-status", Payload{{"n", 100}});
    auto held = page.shown();
    EXPECT_EQ(names(held), (std::vector<std::string>{"user-idle", "disk-space", "connection-status"}));
    EXPECT_EQ(held[0].payload["n"], 99);
    EXPECT_EQ(held[2].payload["n"], 100);
    EXPECT_TRUE(page.shown().empty());

    // Hidden a second time, the earlier round's events are gone.
    page.hidden();
    page.hold("nav-badges", Payload{{"n", 1}});
    EXPECT_EQ(names(page.shown()), std::vector<std::string>{"nav-badges"});
}

// A monitor reports from its own thread while the event loop shows and hides the window: the
// latest report that was held is always handed back by a later show, never dropped between the two.
TEST(HiddenPage, TheLastHeldReportIsHandedBackWhileTheWindowComesAndGoes) {
    HiddenPage page;
    page.hidden();
    int last_held = -1;
    std::jthread monitor([&] {
        for (int i = 0; i < 20000; ++i)
            if (page.hold("user-idle", Payload{{"n", i}})) last_held = i;
    });
    std::vector<int> handed_back;
    auto collect = [&] {
        for (const auto& e : page.shown()) handed_back.push_back(e.payload["n"].get<int>());
    };
    for (int round = 0; round < 2000; ++round) {
        collect();
        page.hidden();
    }
    monitor.join();
    collect();
    ASSERT_GE(last_held, 0);
    ASSERT_FALSE(handed_back.empty());
    EXPECT_EQ(handed_back.back(), last_held);
    EXPECT_TRUE(std::ranges::is_sorted(handed_back));
}

}  // namespace
}  // namespace quorvel::page_hold
