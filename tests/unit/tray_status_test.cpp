/*
 * Follows the tray from plain facts to the running store. The first cases call pure functions that
 * turn facts into a look, a tooltip, a menu or a notice, and compare the exact texts. The
 * TrayStatus cases then send events and app checks to a started store and read back the tray
 * updates, notifications and badges it produced. What was already told lives in a small memory on
 * disk, so several cases repeat an event or start a second app on the same folder to show that
 * nothing is told twice.
 */
#include <gtest/gtest.h>

#include "nav_badges/nav_badges.h"
#include "support/eventually.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "tray_status/notices.h"
#include "tray_status/tray_status.h"
#include "tray_status/tray_view.h"

// The cases name only the facts they care about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel {
namespace {

using namespace tray_status;
using install_flow::Kind;
using install_flow::State;
using nlohmann::json;

// The last value marks the disk as low, and the number is its free space; for low_disk it shows up
// as "1,2 GB" in the notice text further down.
const DiskFacts fine_disk{"C:\\", 50'000'000'000, false};
const DiskFacts low_disk{"C:\\", 1'234'567'890, true};
const Waiting pos{"zelbo-pos", "ZELBO POS", "1.4.3"};

// Reduces a menu to its ids, so order and presence can be checked apart from the language. The
// separator appears as an empty id.
std::vector<std::string> item_ids(const std::vector<TrayMenuItem>& menu) {
    std::vector<std::string> ids;
    for (const TrayMenuItem& item : menu) ids.push_back(item.id);
    return ids;
}

TEST(TrayView, LookAndTooltipFollowWhatNeedsTheOwnerFirst) {
    // A fraction of 0.456 is shown as 46%, so the percentage is rounded and not cut.
    const Activity download{"zelbo-pos", "ZELBO POS", Activity::Step::Downloading, 0.456};
    // The look shows one thing and the tooltip lists them all. Connection, clock and disk must all
    // be known before the text says that everything is in order. A drift of exactly 300000 ms
    // still passes; beyond it whole minutes are shown, rounded: 920000 ms gives 15 and 999999 ms
    // gives 17. An update that is being downloaded is left out of the waiting ones.
    struct Case {
        std::string name;
        Facts facts;
        TrayLook look;
        std::string tooltip;
    } cases[] = {
        {"nothing known yet", {}, TrayLook::Plain, "Quorvel\nChecking the connection and the disk..."},
        {"online without a clock reading is not yet fine",
         {.connection = Connection::Online, .disk = fine_disk},
         TrayLook::Plain,
         "Quorvel\nChecking the connection and the disk..."},
        {"all three known fine",
         {.connection = Connection::Online, .drift_ms = 2000, .disk = fine_disk},
         TrayLook::Plain,
         "Quorvel\nEverything is in order."},
        {"offline",
         {.connection = Connection::Offline, .disk = fine_disk},
         TrayLook::Offline,
         "Quorvel\nNo internet connection."},
        {"clock at the limit is fine",
         {.connection = Connection::Online, .drift_ms = 300000, .disk = fine_disk},
         TrayLook::Plain,
         "Quorvel\nEverything is in order."},
        {"clock past the limit, in whole minutes",
         {.connection = Connection::Online, .drift_ms = 15 * 60000 + 20000, .disk = fine_disk},
         TrayLook::Warning,
         "Quorvel\nThe clock is off by 15 min."},
        {"low disk",
         {.connection = Connection::Online, .drift_ms = 0, .disk = low_disk},
         TrayLook::Warning,
         "Quorvel\nLittle free space on C:\\."},
        {"a download of the waiting update says how far it came, not that it waits",
         {.connection = Connection::Online,
          .drift_ms = 0,
          .disk = fine_disk,
          .updates = {pos},
          .activities = {download}},
         TrayLook::Busy,
         "Quorvel\nDownloading ZELBO POS: 46%."},
        {"a download whose size is not known yet",
         {.connection = Connection::Online,
          .drift_ms = 0,
          .disk = fine_disk,
          .activities = {{"zelbo-pos", "ZELBO POS"}}},
         TrayLook::Busy,
         "Quorvel\nDownloading ZELBO POS: ...."},
        {"the program's own update",
         {.connection = Connection::Online, .drift_ms = 0, .disk = fine_disk, .self_update = "0.2.0"},
         TrayLook::Update,
         "Quorvel\nUpdate waiting: Quorvel 0.2.0."},
        {"offline wins over everything",
         {.connection = Connection::Offline,
          .drift_ms = 999999,
          .disk = low_disk,
          .updates = {pos},
          .activities = {download}},
         TrayLook::Offline,
         "Quorvel\nNo internet connection.\nThe clock is off by 17 min.\nLittle free space on C:\\.\nDownloading ZELBO "
         "POS: 46%."},
    };
    for (const Case& c : cases) {
        // Offline outranks every other look and a download outranks a waiting update, yet the last
        // row's tooltip still names the clock, the disk and the download.
        EXPECT_EQ(look_of(c.facts), c.look) << c.name;
        EXPECT_EQ(tooltip_of(c.facts, "en"), c.tooltip) << c.name;
    }
}

TEST(TrayView, SpeaksTheOwnersLanguageWithItsNumbers) {
    // The download belongs to another app than the waiting update, so both lines must appear; only
    // an activity for the same id hides the update.
    const Facts facts{.connection = Connection::Offline,
                      .updates = {pos},
                      .activities = {{"zelbo-office", "ZELBO Office", Activity::Step::Downloading, 0.5}}};
    // Slovenian puts a no-break space before the percent sign, and Serbian below puts none. A
    // plain space here would fail the comparison.
    EXPECT_EQ(
        tooltip_of(facts, "sl"),
        "Quorvel\nNi internetne povezave.\nPrenašam ZELBO Office: 50\u00a0%.\nČaka posodobitev: ZELBO POS 1.4.3.");
    EXPECT_EQ(tooltip_of(facts, "sr"),
              "Quorvel\nNema internet veze.\nPreuzimam ZELBO Office: 50%.\nČeka ažuriranje: ZELBO POS 1.4.3.");

    // Units step by 1000, not 1024: 1,234,567,890 bytes are 1.2 GB, where steps of 1024 would give
    // 1.1. One decimal is kept even when it is zero, so 3.96 MB becomes "4.0", while plain bytes
    // have none. The decimal sign follows the language.
    struct Size {
        std::uint64_t bytes;
        std::string en, sl;
    } sizes[] = {
        {999, "999\u00a0B", "999\u00a0B"},
        {1'234'567'890, "1.2\u00a0GB", "1,2\u00a0GB"},
        {3'960'000, "4.0\u00a0MB", "4,0\u00a0MB"},
    };
    for (const Size& s : sizes) {
        EXPECT_EQ(size_text(s.bytes, "en"), s.en);
        EXPECT_EQ(size_text(s.bytes, "sl"), s.sl);
    }
}

TEST(TrayView, MenuOffersEachWaitingUpdateBetweenCheckAndQuit) {
    // The false at the end turns the menu text from "update" into "install"; pos leaves that value
    // at its default and gets the update wording.
    const Waiting kasa{"zelbo-kasa", "ZELBO Kasa", "2.0.0", false};
    const Facts facts{.updates = {pos, kasa}, .self_update = "0.2.0"};
    auto menu = menu_of(facts, "sl");
    EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"open", "check", "update:zelbo-pos", "update:zelbo-kasa",
                                                        "self-update", "", "quit"}));
    // The positions follow from the id list just checked: 0 and 1 are open and check, so the
    // offers start at 2.
    EXPECT_EQ(menu[2].text, "Posodobi ZELBO POS na 1.4.3 ...");
    EXPECT_EQ(menu[3].text, "Namesti ZELBO Kasa 2.0.0 ...");
    EXPECT_EQ(menu[4].text, "Posodobi Quorvel na 0.2.0 ...");
    EXPECT_EQ(item_ids(menu_of({}, "en")), (std::vector<std::string>{"open", "check", "", "quit"}));
}

TEST(TrayView, ValuesThatLookLikePlaceholdersStayAsTheyAre) {
    // The name looks like a placeholder of the menu text. If the values were filled in one after
    // another over the same string, the result would read "Update 1.0 to 1.0...".
    const Waiting odd{"x", "{version}", "1.0"};
    EXPECT_EQ(menu_of({.updates = {odd}}, "en")[2].text, "Update {version} to 1.0...");
}

TEST(Notices, OperationMovesTellTheirEndOnly) {
    // Builds a record for one app with a fixed target version, so that rows differ only in state,
    // kind, installed version and the updated flag.
    auto record = [](State state, Kind kind, std::optional<std::string> installed, std::optional<bool> updated) {
        install_flow::OperationRecord r;
        r.id = "zelbo-pos";
        r.name = "ZELBO POS";
        r.kind = kind;
        r.state = state;
        r.to_version = "1.4.3";
        r.installed_version = std::move(installed);
        r.updated = updated;
        return r;
    };
    // A notice depends on the state before as well as the new one: Failed after Downloading speaks
    // of the download, Failed after Verifying of the update or the install. After Done, the
    // updated flag separates success from an installer that closed without a change. A repeated
    // state or a cancelled operation tells nothing.
    struct Case {
        State before;
        install_flow::OperationRecord record;
        std::optional<std::string> title;  // none: no notification
    } cases[] = {
        {State::Idle, record(State::Downloading, Kind::Update, "1.4.2", {}), std::nullopt},
        {State::Downloading, record(State::Verifying, Kind::Update, "1.4.2", {}), "ZELBO POS is downloaded"},
        {State::Downloading, record(State::Failed, Kind::Update, "1.4.2", {}), "ZELBO POS could not be downloaded"},
        {State::Verifying, record(State::Failed, Kind::Update, "1.4.2", {}), "ZELBO POS could not be updated"},
        {State::Verifying, record(State::Failed, Kind::Install, {}, {}), "ZELBO POS could not be installed"},
        {State::Downloading, record(State::Cancelled, Kind::Update, "1.4.2", {}), std::nullopt},
        {State::InstallerRunning, record(State::Done, Kind::Update, "1.4.3", true), "ZELBO POS updated to 1.4.3"},
        {State::InstallerRunning, record(State::Done, Kind::Install, "1.4.3", true), "ZELBO POS 1.4.3 is installed"},
        {State::InstallerRunning, record(State::Done, Kind::Update, "1.4.2", false),
         "The installer closed; ZELBO POS is still 1.4.2"},
        {State::InstallerRunning, record(State::Done, Kind::Install, {}, false),
         "The installer closed; ZELBO POS is not installed"},
        {State::Done, record(State::Done, Kind::Update, "1.4.3", true), std::nullopt},  // the same record again
    };
    for (const Case& c : cases) {
        auto told = operation_moved(c.before, c.record, "en");
        // Turns a missing notice into a missing title, so one comparison covers rows with a
        // notification and rows without.
        EXPECT_EQ(told ? std::optional(told->title) : std::nullopt, c.title)
            << install_flow::state_name(c.record.state);
        if (told) {
            EXPECT_EQ(told->page, "/apps");
        }
    }
}

TEST(Notices, ProblemsAreToldWhenTheyBeginNotAtEveryReading) {
    // Shared by the three runs of readings below, so each run starts with the problems the last
    // one left behind.
    Problems seen;
    // Feeds the readings one at a time and keeps at most one notice for each.
    auto kinds = [&](std::vector<Facts> readings) {
        std::vector<std::string> told;
        for (const Facts& facts : readings)
            if (auto n = problems_began(seen, facts, "en")) told.push_back(n->kind + ": " + n->title);
        return told;
    };
    const Facts drifting{.drift_ms = 900000, .disk = fine_disk};
    const Facts fine{.drift_ms = 1000, .disk = fine_disk};
    const Facts unknown{};
    const Facts both{.drift_ms = 900000, .disk = low_disk};
    // A drift of 900000 ms is 15 minutes. The unknown reading in the middle does not end the
    // problem, so the drift after it is not told again.
    EXPECT_EQ(kinds({drifting, drifting, unknown, drifting}),
              (std::vector<std::string>{"clock-drift: The computer's clock is off by 15 min"}));
    // A reading known to be fine does end it, so the same drift counts as new.
    EXPECT_EQ(kinds({fine, drifting}),
              (std::vector<std::string>{"clock-drift: The computer's clock is off by 15 min"}));
    // Two problems begin in the same reading, but one call gives one notice: the clock comes
    // first, the disk at the next reading, and the third has nothing left to tell.
    EXPECT_EQ(kinds({fine, both, both, both}),
              (std::vector<std::string>{"clock-drift: The computer's clock is off by 15 min",
                                        "low-disk: Little free space on C:\\"}));
    // Emptying seen inside the argument forgets all earlier problems, so the low disk counts as
    // having just begun.
    auto low = problems_began(seen = {}, {.disk = low_disk}, "sl");
    ASSERT_TRUE(low);
    EXPECT_EQ(low->body,
              "Ostalo je le še 1,2\u00a0GB. Izbrišite datoteke, ki jih ne potrebujete, sicer ZELBO POS morda ne bo "
              "mogel shranjevati.");
}

TEST(Notices, MemoryKeepsWhatWasToldAcrossStartsAndSurvivesABadFile) {
    test::TempDir dir;
    // The folder holds no file yet, which reads as a fresh memory and not as an error.
    NoticeMemory memory = read_memory(dir.path());
    EXPECT_EQ(memory, NoticeMemory{});
    // The call also notes the version in memory, which is why the same question a few lines down
    // gives nothing.
    auto first = new_version(memory, pos, "en");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "ZELBO POS 1.4.3 is available");
    EXPECT_EQ(first->confirm, "zelbo-pos");
    EXPECT_FALSE(new_version(memory, pos, "en"));
    // Only the first close of the window gives a notice; the memory keeps that fact as well.
    EXPECT_TRUE(window_closed(memory, "en"));
    EXPECT_FALSE(window_closed(memory, "en"));
    memory.enabled = false;
    ASSERT_TRUE(write_memory(dir.path(), memory));

    NoticeMemory again = read_memory(dir.path());
    // Covers the switch, the told version and the first close in one comparison.
    EXPECT_EQ(again, memory);
    EXPECT_FALSE(new_version(again, pos, "en"));
    // The switch is off in this memory and a notice still comes back: this function only decides
    // what is news, and the switch has to be applied by its caller.
    EXPECT_TRUE(new_version(again, {pos.id, pos.name, "1.4.4"}, "en"));

    // Broken text, a wrong top-level type and wrong types inside the object all lead to the
    // defaults. In the last text neither value may be taken over in part.
    for (std::string_view text : {"", "not json", "[]", R"({"enabled": "no", "told": {"zelbo-pos": 5}})"}) {
        test::write_file(dir / std::string(memory_file_name), text);
        EXPECT_EQ(read_memory(dir.path()), NoticeMemory{}) << text;
    }
    test::write_file(dir / std::string(memory_file_name), std::string(70000, ' ') + "{}");
    EXPECT_EQ(read_memory(dir.path()), NoticeMemory{});
}

// The tray's store with the events the monitors and the install flow really send.
class TrayStatus : public ::testing::Test {
protected:
    // Holds the notice memory as well as the app's folder, so a second app built on it acts as the
    // next start of the program. It must be declared before app, which takes its path.
    test::TempDir dir;
    test::RecordingApp app{dir.path()};

    // Each case begins with a store that is already started in English and has told nothing.
    void SetUp() override { start(app, "en"); }

    // The kinds of all notifications so far, in order, so a comparison also catches one too many.
    std::vector<std::string> told() const {
        std::vector<std::string> kinds;
        for (const Notification& n : app.notifications()) kinds.push_back(n.kind);
        return kinds;
    }
    // The most recent state of the tray. There must have been at least one update, since back() on
    // an empty list is undefined.
    TrayTexts shown() const { return app.tray_updates().back(); }
    // Sends an install record as an event. The keys in extra replace the defaults, so a case names
    // only what differs, such as the installed version at the end.
    void operation(const char* state, json extra = json::object()) {
        json record{{"id", "zelbo-pos"},
                    {"kind", "update"},
                    {"state", state},
                    {"name", "ZELBO POS"},
                    {"fromVersion", "1.4.2"},
                    {"toVersion", "1.4.3"},
                    {"installedVersion", nullptr},
                    {"updated", nullptr},
                    {"error", nullptr},
                    {"kept", false}};
        record.update(extra);
        app.emit("install-state", Payload(record));
    }
    std::vector<apps_manager::AppCard> cards(std::optional<std::string> latest) {
        apps_manager::AppCard card{"zelbo-pos", "ZELBO POS", "", {}};
        card.status.installed = true;
        card.status.installed_version = "1.4.2";
        card.status.latest_version = latest;
        // An update counts as available only when the latest version is known and differs from the
        // installed 1.4.2.
        card.status.update_available = latest && *latest != "1.4.2";
        return {card};
    }
};

TEST_F(TrayStatus, MonitorEventsChangeTheTrayOnlyWhenWhatItShowsChanges) {
    // Counted before the first event, because starting the store may already have updated the
    // tray.
    const auto before = app.tray_updates().size();
    app.emit("connection-status", Payload{{"state", "offline"}, {"httpStatus", nullptr}, {"driftMs", nullptr}});
    EXPECT_EQ(shown().look, TrayLook::Offline);
    app.emit("connection-status", Payload{{"state", "offline"}, {"httpStatus", nullptr}, {"driftMs", nullptr}});
    // Two equal events add one update: the second changes nothing that the tray shows.
    EXPECT_EQ(app.tray_updates().size(), before + 1);
    // 960000 ms are 16 minutes, past the limit of five, so coming back online leads to a warning
    // and not to the plain look.
    app.emit("connection-status", Payload{{"state", "online"}, {"httpStatus", 204}, {"driftMs", 960000}});
    EXPECT_EQ(shown().look, TrayLook::Warning);
    EXPECT_EQ(told(), (std::vector<std::string>{"clock-drift"}));
    // Sent twice on purpose: the second reading finds the problem already told.
    app.emit("disk-space", Payload{{"mountPoint", "/"}, {"availableBytes", 10}, {"totalBytes", 100}, {"isLow", true}});
    app.emit("disk-space", Payload{{"mountPoint", "/"}, {"availableBytes", 10}, {"totalBytes", 100}, {"isLow", true}});
    EXPECT_EQ(told(), (std::vector<std::string>{"clock-drift", "low-disk"}));
    EXPECT_EQ(app.notifications().back().action, "Open");
}

TEST_F(TrayStatus, AnUpdateIsToldOnceFollowedThroughItsInstallAndLeavesTheMenu) {
    // The time passed is the moment the check began. The second check finds the same version and
    // must not tell it again.
    apps_checked(app, cards("1.4.3"), std::chrono::steady_clock::now());
    apps_checked(app, cards("1.4.3"), std::chrono::steady_clock::now());
    EXPECT_EQ(told(), (std::vector<std::string>{"new-version"}));
    EXPECT_EQ(shown().look, TrayLook::Update);
    EXPECT_EQ(item_ids(shown().menu), (std::vector<std::string>{"open", "check", "update:zelbo-pos", "", "quit"}));
    // Polled because the badge event may come a little after apps_checked has returned.
    EXPECT_TRUE(test::eventually([&] { return !app.emitted("nav-badges").empty(); }));
    EXPECT_EQ(app.emitted("nav-badges").back()["apps"], "update");

    operation("downloading");
    // 250 of 1000 bytes give the 25% expected in the tooltip.
    app.emit("download-progress", Payload{{"id", "zelbo-pos"}, {"receivedBytes", 250}, {"totalBytes", 1000}});
    EXPECT_EQ(shown().look, TrayLook::Busy);
    EXPECT_NE(shown().tooltip.find("Downloading ZELBO POS: 25%."), std::string::npos) << shown().tooltip;
    // Being installed, it is no longer offered.
    EXPECT_EQ(item_ids(shown().menu), (std::vector<std::string>{"open", "check", "", "quit"}));
    operation("verifying");
    operation("installerRunning");
    EXPECT_NE(shown().tooltip.find("The ZELBO POS installer is running."), std::string::npos) << shown().tooltip;
    operation("done", {{"installedVersion", "1.4.3"}, {"updated", true}});
    // The move to "verifying" told that the download was complete and "done" told the end; the
    // start of the download and of the installer told nothing.
    EXPECT_EQ(told(), (std::vector<std::string>{"new-version", "downloaded", "installer-ended"}));
    EXPECT_EQ(app.notifications().back().title, "ZELBO POS updated to 1.4.3");
    // No new check has run since, so the offer must have been dropped because of the finished
    // install itself.
    EXPECT_EQ(item_ids(shown().menu), (std::vector<std::string>{"open", "check", "", "quit"}));
    // The badge has to be taken back too, with an event whose value is null.
    EXPECT_TRUE(test::eventually([&] { return app.emitted("nav-badges").back()["apps"].is_null(); }));
}

TEST_F(TrayStatus, ACheckThatReadTheAppBeforeItsInstallerEndedDoesNotBringTheUpdateBack) {
    apps_checked(app, cards("1.4.3"), std::chrono::steady_clock::now());
    // Taken before the installer starts, so this check counts as older than the end of the
    // install.
    const auto page_check_began = std::chrono::steady_clock::now();
    operation("installerRunning");
    operation("done", {{"installedVersion", "1.4.3"}, {"updated", true}});
    // The page's check read 1.4.2 while the installer still ran, and answers after its end.
    apps_checked(app, cards("1.4.3"), page_check_began);
    // The late answer still calls 1.4.3 an update for 1.4.2. Believing it would offer the version
    // that was just installed.
    EXPECT_EQ(shown().look, TrayLook::Plain);
    EXPECT_EQ(item_ids(shown().menu), (std::vector<std::string>{"open", "check", "", "quit"}));
    // A check that began afterwards is believed again.
    apps_checked(app, cards("1.4.4"), std::chrono::steady_clock::now());
    EXPECT_EQ(shown().look, TrayLook::Update);
}

TEST_F(TrayStatus, TheProgramsOwnNewVersionIsToldOnceAndOfferedInTheMenu) {
    const Payload found{{"version", "0.2.0"}, {"currentVersion", "0.1.0"}, {"notes", nullptr}};
    // The event arrives twice, and the second must not tell the same version again.
    app.emit("update-available", found);
    app.emit("update-available", found);
    ASSERT_EQ(told(), (std::vector<std::string>{"new-version"}));
    EXPECT_EQ(app.notifications().back().title, "Quorvel 0.2.0 is available");
    // The program's own update leads to the start page, while the notices about an app's install
    // lead to "/apps".
    EXPECT_EQ(app.notifications().back().page, "/start");
    EXPECT_EQ(shown().look, TrayLook::Update);
    EXPECT_EQ(item_ids(shown().menu), (std::vector<std::string>{"open", "check", "self-update", "", "quit"}));
}

TEST_F(TrayStatus, TurnedOffMeansNoNotificationAndTheChoiceOutlivesTheProgram) {
    ASSERT_TRUE(set_notifications_enabled(app, false));
    // Both happenings are still written to the memory although no notification goes out; the
    // second half of the case depends on that.
    apps_checked(app, cards("1.4.3"), std::chrono::steady_clock::now());
    window_closed(app);
    EXPECT_TRUE(told().empty());

    // Uses the same folder, so this app reads the choice and the memory that the first one stored.
    test::RecordingApp next{dir.path()};
    start(next, "sl");
    EXPECT_FALSE(notifications_enabled(next));
    ASSERT_TRUE(set_notifications_enabled(next, true));
    // The version and the first close were remembered while silent: turning back on repeats neither.
    apps_checked(next, cards("1.4.3"), std::chrono::steady_clock::now());
    window_closed(next);
    EXPECT_TRUE(next.notifications().empty());
    apps_checked(next, cards("1.4.4"), std::chrono::steady_clock::now());
    // Exactly one, for 1.4.4. It comes in Slovenian, the language this app was started with.
    ASSERT_EQ(next.notifications().size(), 1u);
    EXPECT_EQ(next.notifications().back().title, "Na voljo je ZELBO POS 1.4.4");
}

TEST_F(TrayStatus, ASettingThatCannotBeStoredIsAnErrorAndChangesNothing) {
    // Without its folder the app cannot write the memory, so the call has to fail.
    app.dir_error = "no local data folder";
    EXPECT_FALSE(set_notifications_enabled(app, false));
    // The value in use must still be the old one, so that the program and the stored file agree.
    EXPECT_TRUE(notifications_enabled(app));
}

TEST_F(TrayStatus, TheLanguageChangesTheTrayAtOnce) {
    // No monitor event follows; changing the language has to send the tray its new texts by
    // itself.
    set_language(app, "sr");
    EXPECT_EQ(shown().menu.front().text, "Otvori");
    EXPECT_EQ(shown().menu[1].text, "Proveri ažuriranja");
}

}  // namespace
}  // namespace quorvel
