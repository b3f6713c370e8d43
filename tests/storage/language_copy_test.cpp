// The plain copy of the language choice beside a real encrypted database: the settings commands
// write it when they store a language, and once the database is open the stored choice is the
// record that the copy and the tray follow.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/commands.h"
#include "app/language.h"
#include "app/open_database.h"
#include "app/tray.h"
#include "db/database.h"
#include "settings/settings.h"
#include "shell_core/dispatch.h"
#include "storage_fixture.h"
#include "support/recording_app.h"
#include "tray_status/tray_status.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture whose tests compare three things after each step: the language record in the database,
// the plain file named language, and the tray updates that the recording app collects. Commands go
// in by name through the command table, while store_record and record go straight to the settings
// store, so a test can change the record without running a settings command.
class LanguageCopy : public test::StorageTest {
protected:
    // The tray speaks the language it starts in, as the program's does.
    LanguageCopy() {
        // The state has to be managed before any command or helper asks for it with app.state; it
        // holds no open database until db_open runs.
        app.states().manage<db::DbState>();
        tray_status::start(app, "en");
    }
    CommandResult call(std::string_view name, const json& args = json::object()) {
        // This text remains if dispatch never calls back. The callback writes to a local by
        // reference, so the answer has to arrive before call returns.
        CommandResult result = std::unexpected(std::string("no reply"));
        dispatch(app, command_table(), name, args, [&](CommandResult r) { result = std::move(r); });
        return result;
    }
    // When the database already holds a language record, db_open also brings the copy and the tray
    // in line with it, so tests that count tray updates take that into account.
    void open() {
        auto opened = call("db_open");
        ASSERT_TRUE(opened) << opened.error();
    }
    std::string copy() const {
        return std::filesystem::exists(dir / "language") ? test::read_file(dir / "language") : "<none>";
    }
    // Goes past the settings commands, so neither the copy nor the tray moves until
    // follow_language_record is called.
    void store_record(std::string_view value) {
        ASSERT_TRUE(settings::set(app.state<db::DbState>(), settings::language_key, value));
    }
    std::string record() {
        auto value = settings::get(app.state<db::DbState>(), settings::language_key);
        return value && *value ? **value : "<none>";
    }
    std::string last_tray_tooltip() const {
        const auto updates = app.tray_updates();
        return updates.empty() ? "<none>" : updates.back().tooltip;
    }
    test::RecordingApp app{tmp.path()};
};

// The rows run in order on one database and build on each other: after Slovenian is stored, the
// five rows that name no offered language must leave the copy at "sl", until the last row moves it
// to "en".
TEST_F(LanguageCopy, StoringALanguageThroughEitherSettingsCommandWritesTheCopy) {
    open();
    struct Case {
        std::string why;
        std::string command;
        json args;
        std::string copy_after;
        bool tray_follows;
    } cases[] = {
        {"settings_set of Serbian", "settings_set", {{"settKey", "ui.language"}, {"settVal", "\"sr\""}}, "sr", true},
        {"settings_set_json of Slovenian",
         "settings_set_json",
         {{"settKey", "ui.language"}, {"settVal", "sl"}},
         "sl",
         true},
        {"a language the page does not offer",
         "settings_set",
         {{"settKey", "ui.language"}, {"settVal", "\"de\""}},
         "sl",
         false},
        {"a value that is not JSON", "settings_set", {{"settKey", "ui.language"}, {"settVal", "sr"}}, "sl", false},
        {"a list", "settings_set_json", {{"settKey", "ui.language"}, {"settVal", json::array({"sr"})}}, "sl", false},
        {"the pseudo-locale", "settings_set", {{"settKey", "ui.language"}, {"settVal", "\"qps\""}}, "sl", false},
        {"another key", "settings_set", {{"settKey", "ui.theme"}, {"settVal", "\"sr\""}}, "sl", false},
        {"English again", "settings_set_json", {{"settKey", "ui.language"}, {"settVal", "en"}}, "en", true},
    };
    // Running total of tray updates: a row that changes the language adds exactly one, and a row
    // that does not must leave the number as it was.
    std::size_t updates = app.tray_updates().size();
    for (const Case& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer) << c.why << ": " << answer.error();
        // The rows that leave the copy alone succeed with null as well: the store takes any text,
        // and only the copy and the tray are selective.
        EXPECT_EQ(*answer, json(nullptr)) << c.why;
        EXPECT_EQ(copy(), c.copy_after) << c.why;
        if (c.tray_follows) ++updates;
        EXPECT_EQ(app.tray_updates().size(), updates) << c.why;
        // Holds for the ignored rows too, because the tray still shows the last accepted language,
        // which is the one in copy_after.
        EXPECT_EQ(last_tray_tooltip(), tray_texts(c.copy_after).tooltip) << c.why;
    }
    // settings_set_json was given the bare text en and stored it with JSON quotes, the form that
    // settings_set receives ready-made.
    EXPECT_EQ(record(), "\"en\"");
}

TEST_F(LanguageCopy, ACopyThatCannotBeWrittenNeverFailsTheCommand) {
    open();
    // A directory that is not empty takes the name of the copy, so a file can neither be opened
    // for writing there nor be renamed over it.
    std::filesystem::create_directories(dir / "language" / "in-the-way");
    // The log is shared by all tests of the process, so the test counts the matching lines first
    // and then expects one more.
    const std::size_t warnings = test::log_lines_with("[WARN] Language: sr").size();
    auto answer = call("settings_set", {{"settKey", "ui.language"}, {"settVal", "\"sr\""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json(nullptr));
    EXPECT_EQ(record(), "\"sr\"");
    const auto lines = test::log_lines_with("[WARN] Language: sr");
    ASSERT_EQ(lines.size(), warnings + 1);
    EXPECT_NE(lines.back().find("the plain copy could not be written"), std::string::npos) << lines.back();
    EXPECT_EQ(last_tray_tooltip(), tray_texts("sr").tooltip);
}

TEST_F(LanguageCopy, TheRecordInTheDatabaseWinsOverACopyThatSaysOtherwise) {
    open();
    struct Case {
        std::string why;
        std::optional<std::string> record;  // JSON text, as the page stores it
        std::optional<std::string> copy_before;
        std::string copy_after;
        bool tray_follows;
    } cases[] = {
        {"the record differs from the copy", "\"sl\"", "en", "sl", true},
        {"no copy yet", "\"sr\"", std::nullopt, "sr", true},
        {"the copy already holds the record", "\"sr\"", "sr", "sr", false},
        {"a copy with a line break holds it too", "\"sr\"", "sr\n", "sr\n", false},
        {"a copy naming nothing is rewritten", "\"en\"", "xx", "en", true},
        {"a record the page does not offer", "\"de\"", "sl", "sl", false},
        {"a record that is not JSON", "sr", "sl", "sl", false},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left, so that a row without copy_before really starts with
        // no file.
        std::filesystem::remove(dir / "language");
        if (c.copy_before) test::write_file(dir / "language", *c.copy_before);
        if (c.record) store_record(*c.record);
        const std::size_t before = app.tray_updates().size();
        follow_language_record(app);
        EXPECT_EQ(copy(), c.copy_after) << c.why;
        // A copy that already names the recorded language causes no tray update and is not
        // rewritten, which is why the row with "sr\n" keeps its line break.
        EXPECT_EQ(app.tray_updates().size(), before + (c.tray_follows ? 1 : 0)) << c.why;
        if (c.tray_follows) EXPECT_EQ(last_tray_tooltip(), tray_texts(c.copy_after).tooltip) << c.why;
    }
}

// With no record to follow, the copy is not taken as a source either: it says "sr" while the tray
// started in "en", and still no update is sent.
TEST_F(LanguageCopy, WithoutARecordTheCopyStays) {
    open();
    test::write_file(dir / "language", "sr");
    const std::size_t before = app.tray_updates().size();
    follow_language_record(app);
    EXPECT_EQ(copy(), "sr");
    EXPECT_EQ(app.tray_updates().size(), before);
}

TEST_F(LanguageCopy, TheProgramsOwnOpenPutsTheRecordInTheCopyBeforeTheOpenIsAnnounced) {
    // A first run stored Slovenian; its copy was lost, and the start found English.
    {
        // The inner scope ends this first app before the fixture's app opens the same database, as
        // one run of the program ends before the next.
        test::RecordingApp first{tmp.path()};
        first.states().manage<db::DbState>();
        ASSERT_TRUE(db::open_database(first));
        ASSERT_TRUE(settings::set(first.state<db::DbState>(), settings::language_key, "\"sl\""));
    }
    test::write_file(dir / "language", "en");

    bool copy_at_announcement = false;
    // The listener reads the copy at the moment of the event. Checking only afterwards would show
    // that the copy was written, not that it was written before the announcement.
    app.events().listen("db-opened", [&](const json&) { copy_at_announcement = copy() == "sl"; });
    open_database_after_first_show(app);
    app.emit("frontend-ready", json());
    // The open may still be running when emit returns, so the test polls for the event. If it
    // never comes, the loop ends after 60 seconds and the next assertion fails instead of the test
    // hanging.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (app.emitted("db-opened").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(app.emitted("db-opened").size(), 1u);
    EXPECT_EQ(copy(), "sl");
    EXPECT_TRUE(copy_at_announcement);
    // One update only, from the "en" the tray started with to the recorded "sl".
    ASSERT_EQ(app.tray_updates().size(), 1u);
    EXPECT_EQ(app.tray_updates()[0], tray_texts("sl"));
}

TEST_F(LanguageCopy, APageThatOpensTheDatabaseItselfGetsTheSameFollowing) {
    {
        test::RecordingApp first{tmp.path()};
        first.states().manage<db::DbState>();
        ASSERT_TRUE(db::open_database(first));
        ASSERT_TRUE(settings::set(first.state<db::DbState>(), settings::language_key, "\"sr\""));
    }
    // Nothing here calls follow_language_record, so the copy and the single tray update must come
    // from the db_open command itself.
    open();
    EXPECT_EQ(copy(), "sr");
    ASSERT_EQ(app.tray_updates().size(), 1u);
    EXPECT_EQ(app.tray_updates()[0], tray_texts("sr"));
}

}  // namespace
}  // namespace quorvel
