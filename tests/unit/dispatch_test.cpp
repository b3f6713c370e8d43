/*
 * Checks that a command name and JSON arguments sent through dispatch come back as one result or a
 * readable error. Most tests go through call, which turns the reply callback into a blocking
 * return value, so commands that answer at once and commands that answer from another thread are
 * tested alike. Some tests use the program's real command table. Others pass a one-row table with
 * a probe command, whose body can record whether and where it ran. The fixture gives each test a
 * fresh app on its own temporary directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands.h"
#include "shell_core/dispatch.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using nlohmann::json;

// Runs a dispatch and waits for its single answer, wherever it comes from.
CommandResult call(AppHandle& app, std::span<const Command> table, std::string_view name, const json& args) {
    // The callback captures these locals by reference, so this function must not return before the
    // answer has arrived; future.get() below holds it here until then.
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    std::atomic<int> replies = 0;
    dispatch(app, table, name, args, [&](CommandResult r) {
        // Only the first reply fills the promise, because a second set_value would throw
        // std::future_error inside the callback. Further replies are just counted, so a double
        // answer shows up as a failed expectation with its number.
        if (replies++ == 0) answer.set_value(std::move(r));
    });
    auto result = future.get();
    EXPECT_EQ(replies.load(), 1);
    return result;
}

class DispatchTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
};

TEST_F(DispatchTest, GreetAnswersWithTheNameUntouched) {
    // Surrounding spaces, markup with quotes and an empty name must all come back as they went in:
    // no trimming, no escaping, and an empty string is not treated as a missing argument.
    for (std::string name : {"Ann", "  spaced  ", "<b>\"quoted\"</b>", ""}) {
        auto result = call(app, command_table(), "greet", {{"name", name}});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, json("Hello, " + name + "!"));
    }
}

TEST_F(DispatchTest, ArgumentErrorsNameCommandAndKey) {
    // A missing key and a value of the wrong type must both name the command and the key. The
    // first row misspells the key, so settKey counts as missing. The second sends the string
    // "true", which is not converted to a boolean.
    struct Case {
        std::string command;
        json args;
        std::string key;
    } cases[] = {
        {"settings_get", {{"sett_key", "ui.language"}}, "settKey"},
        {"set_start_with_login", {{"enabled", "true"}}, "enabled"},
        {"greet", json::object(), "name"},
        {"greet", {{"name", 42}}, "name"},
        {"settings_set", {{"settKey", "a"}, {"settVal", true}}, "settVal"},
        {"db_exec", {{"sql", nullptr}}, "sql"},
        {"apps_install", {{"id", json::array()}}, "id"},
    };
    for (const auto& c : cases) {
        auto result = call(app, command_table(), c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
        EXPECT_NE(result.error().find(c.key), std::string::npos) << result.error();
    }
}

TEST_F(DispatchTest, AnyJsonValueIsAcceptedWhereTheCommandTakesAny) {
    Command probe{
        "probe", RunsOn::EventLoop, {{"value", ArgKind::Any}}, [](AppHandle&, const json& args) -> CommandResult {
            return args.at("value");
        }};
    for (json value : {json(nullptr), json(3), json::array({1, "a"}), json({{"k", false}})}) {
        // A table is just a span of commands, so one probe on the stack serves as a whole table.
        auto result = call(app, std::span(&probe, 1), "probe", {{"value", value}});
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, value);
    }
    // A null value was accepted above, but an absent key is still an error: Any loosens the type,
    // not the presence.
    EXPECT_FALSE(call(app, std::span(&probe, 1), "probe", json::object()));
}

TEST_F(DispatchTest, BodyDoesNotRunWhenArgumentsAreWrong) {
    bool ran = false;
    Command probe{
        "probe", RunsOn::EventLoop, {{"enabled", ArgKind::Boolean}}, [&](AppHandle&, const json&) -> CommandResult {
            ran = true;
            return json();
        }};
    // Besides a missing key and two wrong types, the arguments as a whole may be an array or a
    // string. Looking up a key in those would throw in nlohmann::json, so they have to be refused
    // before the body is reached.
    for (json args : {json::object(), json({{"enabled", "true"}}), json({{"enabled", 1}}), json::array(), json("x")})
        EXPECT_FALSE(call(app, std::span(&probe, 1), "probe", args)) << args.dump();
    EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, UnknownCommandIsRefused) {
    auto result = call(app, command_table(), "delete_everything", json::object());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("delete_everything"), std::string::npos);
}

TEST_F(DispatchTest, TableHoldsExactlyTheProgramsCommands) {
    std::vector<std::string> names;
    for (const Command& c : command_table()) names.emplace_back(c.name);
    // The vectors are compared in order, so adding, removing or moving a table row means editing
    // this list too.
    EXPECT_EQ(names, (std::vector<std::string>{"greet",
                                               "db_open",
                                               "db_is_open",
                                               "db_exec",
                                               "settings_get",
                                               "settings_set",
                                               "settings_set_json",
                                               "get_start_with_login",
                                               "set_start_with_login",
                                               "apps_get_apps_with_status",
                                               "apps_install",
                                               "apps_update",
                                               "apps_prepare",
                                               "apps_cancel",
                                               "apps_operations",
                                               "app_quit",
                                               "get_notifications",
                                               "set_notifications",
                                               "get_connection_status",
                                               "get_disk_status",
                                               "get_update_available",
                                               "self_update_download",
                                               "self_update_cancel",
                                               "self_update_install",
                                               "self_update_at_quit",
                                               "self_update_state"}));
    for (const Command& c : command_table()) {
        // The owner's choice of when to install and the state asked again are quick answers, not steps.
        bool app_command =
            c.name.starts_with("apps_") ||
            (c.name.starts_with("self_update_") && c.name != "self_update_state" && c.name != "self_update_at_quit");
        // Commands that wait on servers run apart from the quick ones; cancelling a download,
        // listing the operations and starting a checked installer never wait on one.
        bool quick = c.name == "get_connection_status" || c.name == "get_disk_status" || c.name == "apps_cancel" ||
                     c.name == "apps_operations" || c.name == "self_update_cancel" || c.name == "self_update_install";
        // The two checks split the table three ways. For example, apps_install is an app command
        // and not quick, so it runs on Network; apps_cancel is both, so it runs on Background yet
        // still logs its start; greet is neither and must be on neither of the two.
        EXPECT_EQ(c.runs_on == RunsOn::Network, app_command && !quick) << c.name;
        EXPECT_EQ(c.runs_on == RunsOn::Background, quick) << c.name;
        EXPECT_EQ(c.logs_start, app_command) << c.name;
    }
}

TEST_F(DispatchTest, SynchronousCommandsAnswerInsideTheDispatch) {
    bool answered = false;
    // Nothing waits here, unlike in call: the flag is true on the next line only if the reply came
    // before dispatch returned.
    dispatch(app, command_table(), "greet", {{"name", "x"}}, [&](CommandResult) { answered = true; });
    EXPECT_TRUE(answered);
}

TEST_F(DispatchTest, BackgroundCommandsRunOffTheCallingThread) {
    std::promise<std::thread::id> ran_on;
    Command probe{"probe", RunsOn::Background, {}, [&](AppHandle&, const json&) -> CommandResult {
                      // The body hands its own thread id out through a promise, since the result
                      // passed to the reply says nothing about where the body ran.
                      ran_on.set_value(std::this_thread::get_id());
                      return json(1);
                  }};
    auto result = call(app, std::span(&probe, 1), "probe", json::object());
    ASSERT_TRUE(result);
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST_F(DispatchTest, EveryCommandOfTheTableHasABody) {
    // A command whose module is missing still answers (with "not available"), never with a crash.
    for (const Command& c : command_table()) EXPECT_TRUE(static_cast<bool>(c.body)) << c.name;
}

TEST_F(DispatchTest, AThrowingBodyBecomesAPlainFailure) {
    Command probe{"probe", RunsOn::EventLoop, {}, [](AppHandle&, const json&) -> CommandResult {
                      throw std::runtime_error("boom");
                  }};
    // If the exception left dispatch, it would end the test here. It must arrive as an error
    // result that keeps the exception's text.
    auto result = call(app, std::span(&probe, 1), "probe", json::object());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
