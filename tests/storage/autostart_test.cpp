// Start with login on Linux: the XDG autostart file as the registration, and the two commands with the
// stored copy in the encrypted database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "autostart/autostart.h"
#include "db/db_state.h"
#include "platform/autostart.h"
#include "shell_core/dispatch.h"
#include "storage_fixture.h"
#include "support/recording_app.h"

namespace quorvel::autostart {
namespace {

using nlohmann::json;

// Each test gets its own XDG_CONFIG_HOME.
class AutostartTest : public test::StorageTest {
protected:
    // The base fixture is set up first. The config folder is only named here, not created, so each
    // test starts without any registration, and a test that wants to put something into the folder
    // has to create it.
    void SetUp() override {
        StorageTest::SetUp();
        config = tmp.path() / "config";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    // Builds the expected path without asking the code under test, so that its own answer can be
    // compared with this one.
    std::filesystem::path desktop_file() const { return config / "autostart" / "quorvel.desktop"; }
    std::filesystem::path config;
};

// Adds nothing to the fixture but a suite name for the tests that use platform::Autostart
// directly, with no commands or database involved.
class AutostartFacility : public AutostartTest {};

TEST_F(AutostartFacility, EnablingWritesTheXdgAutostartFile) {
    platform::Autostart entry("quorvel", "/opt/quorvel/quorvel");
    EXPECT_FALSE(entry.is_enabled().value());
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(entry.desktop_file().value(), desktop_file());
    // Compares the whole file, so a key added, dropped or moved fails here.
    EXPECT_EQ(test::read_file(desktop_file()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=quorvel\n"
              "Comment=quorvel startup script\n"
              "Exec=/opt/quorvel/quorvel\n"
              "StartupNotify=false\n"
              "Terminal=false\n");
    EXPECT_TRUE(entry.is_enabled().value());
    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(std::filesystem::exists(desktop_file()));
    EXPECT_FALSE(entry.is_enabled().value());
    EXPECT_TRUE(entry.disable()) << "removing what is not there succeeds";
}

TEST_F(AutostartFacility, ExecQuotesAndEscapesAsTheDesktopEntrySpecificationSays) {
    // The path is /home/a b/100%/"q"$x\y once C++ has read the literal. Two rounds of escaping
    // follow: a quote becomes \" and then \\", and the single backslash becomes two and then four.
    platform::Autostart entry("quorvel", "/home/a b/100%/\"q\"$x\\y");
    const std::string content = entry.desktop_entry();
    // Quoted for the space, ", $ and \ escaped inside the quotes, % doubled, then the value's
    // own escape of the backslashes.
    EXPECT_NE(content.find("\nExec=\"/home/a b/100%%/\\\\\"q\\\\\"\\\\$x\\\\\\\\y\"\n"), std::string::npos) << content;
    // Each argument is quoted on its own and only where needed: --flag stays bare, the one with a
    // space does not.
    platform::Autostart with_args("quorvel", "/bin/q", {"--flag", "two words"});
    EXPECT_NE(with_args.desktop_entry().find("\nExec=/bin/q --flag \"two words\"\n"), std::string::npos);
}

TEST_F(AutostartFacility, UserDisabledEntriesCountAsOff) {
    platform::Autostart entry("quorvel", "/opt/quorvel/quorvel");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Hidden=true\n", false},
        {"Hidden = true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=true\n", true},
    };
    // enable() writes the file afresh in each round, which removes the line of the round before.
    // The file then has just the [Desktop Entry] group, so a line appended at its end belongs to
    // that group.
    for (const auto& [line, enabled] : cases) {
        ASSERT_TRUE(entry.enable());
        test::write_file(desktop_file(), test::read_file(desktop_file()) + line);
        EXPECT_EQ(entry.is_enabled().value(), enabled) << line;
    }
    // Keys of another group do not count.
    ASSERT_TRUE(entry.enable());
    test::write_file(desktop_file(), test::read_file(desktop_file()) + "[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(entry.is_enabled().value());
    // Enabling again turns a user's "off" back on.
    test::write_file(desktop_file(), test::read_file(desktop_file()) + "[Desktop Entry]\nHidden=true\n");
    // The file still ends in the other group from the step before, so the appended text had to
    // open [Desktop Entry] again for its Hidden key to count.
    EXPECT_FALSE(entry.is_enabled().value());
    ASSERT_TRUE(entry.enable());
    EXPECT_TRUE(entry.is_enabled().value());
}

TEST_F(AutostartFacility, RelativeXdgConfigHomeFallsBackToHomeConfig) {
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    // HOME must be set, as a std::string cannot be made from a null pointer. The test only asks
    // for the path and writes nothing under the real home folder.
    const std::string home = std::getenv("HOME");
    platform::Autostart entry("quorvel", "/bin/q");
    EXPECT_EQ(entry.desktop_file().value(), std::filesystem::path(home) / ".config" / "autostart" / "quorvel.desktop");
}

TEST_F(AutostartFacility, FailuresCarryTheSystemsText) {
    platform::Autostart entry("quorvel", "/bin/q");
    // The last component, quorvel.desktop, becomes a folder too, so the path exists but cannot be
    // read as a file.
    std::filesystem::create_directories(desktop_file());  // a folder where the file belongs
    EXPECT_EQ(entry.is_enabled().error(), "Is a directory");
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    // A plain file named autostart stops the folder of that name from being created, so enable()
    // has nowhere to write.
    test::write_file(config / "autostart", "a file where the folder belongs");
    EXPECT_FALSE(entry.enable());
}

TEST(AutostartExecutable, IsTheRunningProgram) {
    char buffer[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    // readlink() adds no terminating zero, so the string is built from the length it returned.
    EXPECT_EQ(platform::current_executable().value(), std::filesystem::path(std::string(buffer, n)));
    EXPECT_EQ(facility()->name(), "quorvel");
}

// ---------------------------------------------------------------- the commands

class StartWithLogin : public AutostartTest {
protected:
    // The commands look up the database state in the app, so it is registered before any test body
    // runs. It starts out unopened; a test that needs the database calls open().
    StartWithLogin() { app.states().manage<db::DbState>(); }
    // dispatch() answers through a callback that writes into a local variable, so the reply has to
    // come before dispatch() returns. If none comes, the "no reply" error is what the test sees.
    CommandResult call(std::string_view name, const json& args = json::object()) {
        CommandResult result = std::unexpected(std::string("no reply"));
        dispatch(app, command_table(), name, args, [&](CommandResult r) { result = std::move(r); });
        return result;
    }
    // Gives the reply as JSON text, which keeps types apart: the boolean is true, the stored
    // string is "true" with its quotes, and a missing value is null.
    std::string answer(std::string_view name, const json& args = json::object()) {
        auto r = call(name, args);
        return r ? r->dump() : "error: " + r.error();
    }
    // ASSERT ends only this helper, not the test that called it; the failure is recorded all the
    // same.
    void open() {
        auto opened = call("db_open");
        ASSERT_TRUE(opened) << opened.error();
    }
    std::string stored() { return answer("settings_get", {{"settKey", "app.auto_start"}}); }
    // With a folder in place of the file, asking whether the entry is enabled fails instead of
    // answering yes or no.
    void break_registration() { std::filesystem::create_directories(desktop_file()); }
    test::RecordingApp app{tmp.path()};
};

TEST_F(StartWithLogin, EnablingWritesTheFileAndTheCopy) {
    open();
    EXPECT_EQ(answer("set_start_with_login", {{"enabled", true}}), "null");
    const std::string content = test::read_file(desktop_file());
    // The path is searched for as it is, so this holds while the test program's own path has
    // nothing that needs quoting or escaping.
    EXPECT_NE(content.find("\nExec=" + platform::current_executable()->string() + "\n"), std::string::npos) << content;
    EXPECT_EQ(stored(), "\"true\"");
    EXPECT_EQ(answer("get_start_with_login"), "true");
}

TEST_F(StartWithLogin, DisablingRemovesTheFileAndGetRewritesTheCopy) {
    open();
    ASSERT_EQ(answer("set_start_with_login", {{"enabled", true}}), "null");
    EXPECT_EQ(answer("set_start_with_login", {{"enabled", false}}), "null");
    EXPECT_FALSE(std::filesystem::exists(desktop_file()));
    EXPECT_EQ(stored(), "\"false\"");
    // Plants a copy that contradicts the registration. The query must answer from the registration
    // and then correct the copy.
    ASSERT_EQ(answer("settings_set", {{"settKey", "app.auto_start"}, {"settVal", "true"}}), "null");
    EXPECT_EQ(answer("get_start_with_login"), "false");
    EXPECT_EQ(stored(), "\"false\"");
}

TEST_F(StartWithLogin, UserDisabledEntryReadsFalseAndIsStored) {
    open();
    ASSERT_EQ(answer("set_start_with_login", {{"enabled", true}}), "null");
    test::write_file(desktop_file(), test::read_file(desktop_file()) + "Hidden=true\n");
    EXPECT_EQ(answer("get_start_with_login"), "false");
    EXPECT_EQ(stored(), "\"false\"");
    EXPECT_TRUE(std::filesystem::exists(desktop_file())) << "reading never changes the registration";
}

TEST_F(StartWithLogin, WithoutADatabaseGetAnswersAndSetChangesTheRegistrationThenFails) {
    EXPECT_EQ(answer("get_start_with_login"), "false");
    // The registration is changed before the database is needed, so the command reports an error
    // although its change has been made, as the next line shows.
    EXPECT_EQ(answer("set_start_with_login", {{"enabled", true}}), "error: DB not opened");
    EXPECT_TRUE(std::filesystem::exists(desktop_file()));
    EXPECT_EQ(answer("get_start_with_login"), "true");
    EXPECT_EQ(answer("set_start_with_login", {{"enabled", false}}), "error: DB not opened");
    EXPECT_FALSE(std::filesystem::exists(desktop_file()));
}

TEST_F(StartWithLogin, FailingQueryIsAnsweredByTheStoredCopy) {
    break_registration();
    // The stored copy is the fallback for a failed query, so here the database's error comes back:
    // first because it is not open, then because no row has been stored yet.
    EXPECT_EQ(answer("get_start_with_login"), "error: DB not opened");
    open();
    EXPECT_EQ(answer("get_start_with_login"), "error: Query returned no rows");
    // Only the exact text true counts as on; quotes around it, capitals or an empty value read as
    // off.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"true", "true"}, {"false", "false"}, {"\"true\"", "false"}, {"TRUE", "false"}, {"", "false"}};
    for (const auto& [value, expected] : cases) {
        ASSERT_EQ(answer("settings_set", {{"settKey", "app.auto_start"}, {"settVal", value}}), "null");
        EXPECT_EQ(answer("get_start_with_login"), expected) << value;
    }
}

TEST_F(StartWithLogin, FailingRegistrationIsReportedAndNothingIsStored) {
    open();
    std::filesystem::create_directories(config);
    test::write_file(config / "autostart", "a file where the folder belongs");
    auto r = call("set_start_with_login", {{"enabled", true}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // null means that no row was written: when the registration fails, the command ends before it
    // reaches the copy.
    EXPECT_EQ(stored(), "null");
}

TEST_F(StartWithLogin, PoisonedLock) {
    open();
    // The database is open, so the flag alone causes the errors. Unlike with an unopened database,
    // the query fails too instead of answering from the registration.
    app.state<db::DbState>().poisoned = true;
    EXPECT_EQ(answer("get_start_with_login"), "error: DB mutex poisoned");
    EXPECT_EQ(answer("set_start_with_login", {{"enabled", true}}), "error: DB mutex poisoned");
    EXPECT_TRUE(std::filesystem::exists(desktop_file())) << "the registration stays as made";
}

}  // namespace
}  // namespace quorvel::autostart
