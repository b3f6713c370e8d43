// The settings store through the command table, on a real encrypted database.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "db/database.h"
#include "settings/settings.h"
#include "shell_core/dispatch.h"
#include "storage_fixture.h"
#include "support/recording_app.h"

namespace quorvel::settings {
namespace {

using nlohmann::json;

// Fixture that sends each command by name through the command table, so argument checking, the
// command and the store are tested together. Tests call open first unless they are about what
// happens without a database.
class SettingsCommands : public test::StorageTest {
protected:
    // Only the state is registered here, with no connection in it; that is what lets a test see
    // the "DB not opened" answers.
    SettingsCommands() { app.states().manage<db::DbState>(); }
    CommandResult call(std::string_view name, const json& args = json::object()) {
        CommandResult result = std::unexpected(std::string("no reply"));
        dispatch(app, command_table(), name, args, [&](CommandResult r) { result = std::move(r); });
        return result;
    }
    void open() {
        auto opened = call("db_open");
        ASSERT_TRUE(opened) << opened.error();
    }
    // A success comes back as "<ok ...>" with the reply inside, so a comparison with an expected
    // error text fails and shows what was returned.
    std::string error_of(std::string_view name, const json& args) {
        auto r = call(name, args);
        return r ? "<ok " + r->dump() + ">" : r.error();
    }
    // Counts the rows directly in the table, since settings_get could not show a duplicate. A
    // failure gives -1, which no real count can equal.
    std::int64_t rows_for(std::string_view key) {
        auto n = db::with_connection(app.state<db::DbState>(),
                                     [&](db::sqlite::Connection& db) -> std::expected<std::int64_t, std::string> {
                                         auto st = db.prepare("SELECT count(*) FROM settings WHERE sett_key = ?1");
                                         if (!st) return std::unexpected(st.error());
                                         (void)st->bind_text(1, key);
                                         (void)st->step();
                                         // Columns count from 0, whereas the bound parameter ?1
                                         // above counts from 1.
                                         return st->column_int64(0);
                                     });
        return n.value_or(-1);
    }
    test::RecordingApp app{tmp.path()};
};

TEST_F(SettingsCommands, EveryCommandBeforeDbOpenAnswersDbNotOpened) {
    EXPECT_EQ(error_of("settings_get", {{"settKey", "ui.language"}}), "DB not opened");
    EXPECT_EQ(error_of("settings_set", {{"settKey", "ui.language"}, {"settVal", "\"de\""}}), "DB not opened");
    EXPECT_EQ(error_of("settings_set_json", {{"settKey", "ui.language"}, {"settVal", "de"}}), "DB not opened");
}

TEST_F(SettingsCommands, KeyNeverWrittenIsNullNotAnError) {
    open();
    auto value = call("settings_get", {{"settKey", "ui.language"}});
    ASSERT_TRUE(value) << value.error();
    // Null stands for a key without a row; a stored empty text comes back as "" instead.
    EXPECT_EQ(*value, json(nullptr));
}

TEST_F(SettingsCommands, TextComesBackUnchangedIncludingItsQuotes) {
    open();
    ASSERT_EQ(call("settings_set", {{"settKey", "ui.language"}, {"settVal", "\"de\""}}).value(), json(nullptr));
    // The quotes belong to the stored text: the reply is a JSON string of four characters, "de"
    // with its quotes, and not the parsed value de.
    EXPECT_EQ(call("settings_get", {{"settKey", "ui.language"}}).value(), json("\"de\""));
    // The store does not check JSON: any text goes in and comes out as it was.
    ASSERT_TRUE(call("settings_set", {{"settKey", "free"}, {"settVal", "not json {"}}));
    EXPECT_EQ(call("settings_get", {{"settKey", "free"}}).value(), json("not json {"));
    ASSERT_TRUE(call("settings_set", {{"settKey", "empty"}, {"settVal", ""}}));
    EXPECT_EQ(call("settings_get", {{"settKey", "empty"}}).value(), json(""));
}

TEST_F(SettingsCommands, WritingAKeyTwiceLeavesOneRowWithTheSecondValue) {
    open();
    ASSERT_TRUE(call("settings_set", {{"settKey", "ui.language"}, {"settVal", "\"de\""}}));
    ASSERT_TRUE(call("settings_set", {{"settKey", "ui.language"}, {"settVal", "\"fr\""}}));
    EXPECT_EQ(rows_for("ui.language"), 1);
    EXPECT_EQ(call("settings_get", {{"settKey", "ui.language"}}).value(), json("\"fr\""));
    // Both set commands write to the same row, so the JSON form replaces what the text form
    // stored.
    ASSERT_TRUE(call("settings_set_json", {{"settKey", "ui.language"}, {"settVal", "en"}}));
    EXPECT_EQ(rows_for("ui.language"), 1);
    EXPECT_EQ(call("settings_get", {{"settKey", "ui.language"}}).value(), json("\"en\""));
}

// Each value is stored as its serialised text and read back as a string. Object keys come out
// sorted, so b before a in the input becomes {"a":{},"b":[true,null,"x"]}. Control characters are
// escaped, while UTF-8 letters stay as they are. A JSON null is stored as the text null, which
// differs from a key never written.
TEST_F(SettingsCommands, SetJsonStoresCompactJsonText) {
    open();
    const std::vector<std::pair<json, std::string>> cases = {
        {json(true), "true"},
        {json(false), "false"},
        {json(nullptr), "null"},
        {json(42), "42"},
        {json(-1.5), "-1.5"},
        {json("de"), "\"de\""},
        {json("a\"b\\c\nd\u0001"), "\"a\\\"b\\\\c\\nd\\u0001\""},
        {json("gr\xC3\xBC\xC3\x9F"), "\"gr\xC3\xBC\xC3\x9F\""},
        {json::parse(R"({ "b" : [ true , null , "x" ] , "a" : { } })"), R"({"a":{},"b":[true,null,"x"]})"},
        {json::array(), "[]"},
    };
    for (const auto& [value, text] : cases) {
        ASSERT_TRUE(call("settings_set_json", {{"settKey", "k"}, {"settVal", value}})) << text;
        EXPECT_EQ(call("settings_get", {{"settKey", "k"}}).value(), json(text)) << text;
    }
    // All the cases wrote to the same key, so one row must be left.
    EXPECT_EQ(rows_for("k"), 1);
}

TEST_F(SettingsCommands, ValueThatIsNotTextIsTheLayersError) {
    open();
    // The blob is inserted with plain SQL because the settings commands write only text. Reading
    // it must give an error and not a converted value.
    ASSERT_TRUE(call("db_exec", {{"sql", "INSERT INTO settings (sett_key, sett_val) VALUES ('blob', x'00ff')"}}));
    EXPECT_EQ(error_of("settings_get", {{"settKey", "blob"}}), "Invalid column type Blob at index: 0, name: sett_val");
    // A number written through db_exec becomes text by the column's affinity.
    ASSERT_TRUE(call("db_exec", {{"sql", "INSERT INTO settings (sett_key, sett_val) VALUES ('n', 5)"}}));
    EXPECT_EQ(call("settings_get", {{"settKey", "n"}}).value(), json("5"));
}

TEST_F(SettingsCommands, IllTypedArgumentsAreRefusedBeforeTheCommandRuns) {
    // Refused by the command interface, so even without a database the answer is not "DB not opened".
    EXPECT_NE(error_of("settings_set", {{"settKey", "k"}, {"settVal", true}}), "DB not opened");
    // A missing argument is refused just like one of the wrong type.
    EXPECT_NE(error_of("settings_get", json::object()), "DB not opened");
    // A missing settVal is not taken for a JSON null, although null is a value this command
    // accepts.
    EXPECT_NE(error_of("settings_set_json", {{"settKey", "k"}}), "DB not opened");
}

TEST_F(SettingsCommands, PoisonedLockAnswersDbMutexPoisoned) {
    open();
    // The flag is set after a successful open, so the answer can only come from the poisoned state
    // and not from a missing connection. All three commands have to check it.
    app.state<db::DbState>().poisoned = true;
    EXPECT_EQ(error_of("settings_get", {{"settKey", "k"}}), "DB mutex poisoned");
    EXPECT_EQ(error_of("settings_set", {{"settKey", "k"}, {"settVal", "1"}}), "DB mutex poisoned");
    EXPECT_EQ(error_of("settings_set_json", {{"settKey", "k"}, {"settVal", 1}}), "DB mutex poisoned");
}

// Covers the gaps after a colon, after a comma and inside both kinds of brackets, without a
// database.
TEST(SettingsCompactJson, HasNoWhiteSpaceBetweenTokens) {
    EXPECT_EQ(compact_json(json::parse("{ \"x\" : [ 1 , 2 ] }")), "{\"x\":[1,2]}");
}

}  // namespace
}  // namespace quorvel::settings
