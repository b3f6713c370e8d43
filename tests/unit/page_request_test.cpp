/*
 * Checks how a request text from the page is turned into a decision, and how replies and events
 * are turned back into text. The main test is a table: each text goes through route(), and the
 * decision's action selects which of its fields are compared. Commands go one step further and are
 * dispatched through the real command table, since route() does not judge whether their arguments
 * fit. The remaining tests cover when the data folder is looked up and how output is encoded.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "shell_core/dispatch.h"
#include "shell_core/page_request.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using nlohmann::json;
using page_request::Action;

const std::filesystem::path data_dir = "/home/u/.local/share/com.zelbo-pos.quorvel";
// Built from data_dir, so it has to stay below it: globals in one source file are initialised in
// the order they are defined.
const std::string own_log = (data_dir / "quorvel.log").string();

// Routes with fixed surroundings: a data folder lookup that succeeds and the log's file name.
// Together they name the one path the table expects opener.openPath to accept.
page_request::Decision route(std::string_view text) {
    return page_request::route(
        text, {[] { return std::expected<std::filesystem::path, std::string>(data_dir); }, "quorvel.log"});
}

// Builds an empty array wrapped in arrays, as JSON text: nested(3) gives [[[]]].
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every request shape the page (or a hostile page) can send, and what the shell is told to do.
// For commands the decision is to dispatch; `refused` then says whether the real command table
// refuses the arguments.
TEST(PageRequest, EachRequestIsDroppedRefusedAnsweredOrPerformed) {
    // One request and the decision expected for it. The later members have defaults, so a row
    // lists values just as far as its action needs them.
    struct Case {
        std::string why;
        std::string text;
        Action action;
        // Null also serves the dropped requests, whose decision is expected to carry no id.
        json id = nullptr;
        std::string text_or_name = {};  // Refuse: the error; Invoke / Emit: the name; the others: what is set or opened
        json value = nullptr;           // Answer: the reply; Invoke: the arguments; Emit: the payload
        bool refused = false;           // Invoke: the command table refuses the arguments
    };
    // This is 200000 characters of brackets, enough to exhaust the stack of a parser or destructor
    // that recurses once per level. Sent alone it is dropped, having no id; sent as arguments it
    // is refused under the id "h10". The limit itself is pinned by two other rows: arguments
    // nested 64 deep are dispatched and 65 deep are refused.
    const std::string deep = nested(100000);
    // Where a name is not text, the rows expect it to be read as empty: a kind of 5 gives "unknown
    // request kind " with nothing after it, and a cmd of 5 is dispatched under an empty name.
    // Absent command arguments become an empty object, while arguments of the wrong type, such as
    // the text "Ann", are passed on unchanged for the command table to refuse.
    const Case cases[] = {
        // dropped: nothing to answer to
        {"not JSON", "not json {", Action::Drop},
        {"a JSON array", "[1, 2, 3]", Action::Drop},
        {"no id", R"({"kind":"op","op":"app.version"})", Action::Drop},
        {"an object as id", R"({"id":{"a":1},"kind":"op","op":"app.version"})", Action::Drop},
        {"null as id", R"({"id":null,"kind":"op","op":"app.version"})", Action::Drop},
        {"an id that is a huge number", R"({"id":1e400,"kind":"op","op":"app.version"})", Action::Drop},
        {"a lone surrogate in an argument", R"({"id":"h11","kind":"invoke","cmd":"greet","args":{"name":"\ud800"}})",
         Action::Drop},
        {"an array nested 100000 deep", deep, Action::Drop},
        // refused
        {"a number as kind", R"({"id":"h1","kind":5})", Action::Refuse, "h1", "unknown request kind "},
        {"an unknown kind", R"({"id":"h2","kind":"eval"})", Action::Refuse, "h2", "unknown request kind eval"},
        {"an array as operation name", R"({"id":"h4","kind":"op","op":["app.version"]})", Action::Refuse, "h4",
         "operation  not allowed"},
        {"an object as event name", R"({"id":"h5","kind":"emit","event":{}})", Action::Refuse, "h5",
         "an event needs a name"},
        {"an empty event name", R"({"id":"e0","kind":"emit","event":""})", Action::Refuse, "e0",
         "an event needs a name"},
        {"a number as title", R"({"id":"h7","kind":"op","op":"window.setTitle","args":{"title":5}})", Action::Refuse,
         "h7", "window.setTitle needs a title string"},
        {"path parts that are not text", R"({"id":"h8","kind":"op","op":"path.join","args":{"parts":[1,{}]}})",
         Action::Refuse, "h8", "path.join takes strings only"},
        {"path parts that are not a list", R"({"id":"h9","kind":"op","op":"path.join","args":{"parts":"a"}})",
         Action::Refuse, "h9", "path.join needs a list of parts"},
        {"arguments nested 100000 deep", R"({"id":"h10","kind":"invoke","cmd":"greet","args":)" + deep + "}",
         Action::Refuse, "h10", "request nested too deeply"},
        {"arguments nested 65 deep", R"({"id":"d65","kind":"invoke","cmd":"greet","args":)" + nested(65) + "}",
         Action::Refuse, "d65", "request nested too deeply"},
        {"an operation outside the granted set", R"({"id":"o1","kind":"op","op":"window.hide"})", Action::Refuse, "o1",
         "operation window.hide not allowed"},
        {"a near miss of a granted name", R"({"id":"o2","kind":"op","op":"APP.VERSION"})", Action::Refuse, "o2",
         "operation APP.VERSION not allowed"},
        {"a file address", R"({"id":"u1","kind":"op","op":"opener.openUrl","args":{"url":"file:///etc/passwd"}})",
         Action::Refuse, "u1", "not allowed to open file:///etc/passwd"},
        {"an address that is not text", R"({"id":"u2","kind":"op","op":"opener.openUrl","args":{"url":1}})",
         Action::Refuse, "u2", "not allowed to open that address"},
        {"a path other than the own log",
         R"({"id":"p1","kind":"op","op":"opener.openPath","args":{"path":"/etc/passwd"}})", Action::Refuse, "p1",
         "not allowed to open /etc/passwd"},
        {"no path", R"({"id":"p2","kind":"op","op":"opener.openPath"})", Action::Refuse, "p2",
         "not allowed to open that path"},
        // commands: dispatched, whose table refuses what does not fit
        {"a number as command name", R"({"id":"h3","kind":"invoke","cmd":5})", Action::Invoke, "h3", "", json::object(),
         true},
        {"text as command arguments", R"({"id":"h6","kind":"invoke","cmd":"greet","args":"Ann"})", Action::Invoke, "h6",
         "greet", "Ann", true},
        {"arguments nested 64 deep", R"({"id":"d64","kind":"invoke","cmd":"greet","args":)" + nested(64) + "}",
         Action::Invoke, "d64", "greet", json::parse(nested(64)), true},
        {"a command",
         R"({"id":7,"kind":"invoke","cmd":"greet","args":{"name":"Ann"}})",
         Action::Invoke,
         7,
         "greet",
         {{"name", "Ann"}}},
        {"a command without arguments", R"({"id":"c2","kind":"invoke","cmd":"greet"})", Action::Invoke, "c2", "greet",
         json::object(), true},
        // answered or performed
        {"the version", R"({"id":"a1","kind":"op","op":"app.version"})", Action::Answer, "a1", "", QUORVEL_VERSION},
        {"the name", R"({"id":2.5,"kind":"op","op":"app.name"})", Action::Answer, 2.5, "", "quorvel"},
        {"the data folder", R"({"id":"a3","kind":"op","op":"path.appDataDir"})", Action::Answer, "a3", "",
         data_dir.string()},
        {"a joined path", R"({"id":"a4","kind":"op","op":"path.join","args":{"parts":["/a","b","c.txt"]}})",
         Action::Answer, "a4", "", "/a/b/c.txt"},
        {"an event",
         R"({"id":"v1","kind":"emit","event":"ping","payload":{"n":1}})",
         Action::Emit,
         "v1",
         "ping",
         {{"n", 1}}},
        {"an event without payload", R"({"id":"v2","kind":"emit","event":"ping"})", Action::Emit, "v2", "ping"},
        {"a title", R"({"id":"t1","kind":"op","op":"window.setTitle","args":{"title":"Quorvel ✓"}})", Action::SetTitle,
         "t1", "Quorvel ✓"},
        {"a web address", R"({"id":"u3","kind":"op","op":"opener.openUrl","args":{"url":"https://zelbo-pos.com"}})",
         Action::OpenUrl, "u3", "https://zelbo-pos.com"},
        {"the own log", R"({"id":"p3","kind":"op","op":"opener.openPath","args":{"path":")" + own_log + R"("}})",
         Action::OpenPath, "p3", own_log},
    };
    test::TempDir tmp;
    // Needed just for dispatching commands; route() itself works without an app.
    test::RecordingApp app{tmp.path()};
    for (const Case& c : cases) {
        // The rows share the same assertions, so the trace is what tells which row failed.
        SCOPED_TRACE(c.why);
        const page_request::Decision d = route(c.text);
        // The action decides which fields are meaningful, so a mismatch ends the test here instead
        // of comparing unrelated fields. The rows after it are then not run.
        ASSERT_EQ(d.action, c.action);
        EXPECT_EQ(d.id, c.id);
        switch (c.action) {
            case Action::Drop: break;
            // These four actions carry their result in the same field: the error for a refusal,
            // otherwise the title, address or path to use.
            case Action::Refuse:
            case Action::SetTitle:
            case Action::OpenUrl:
            case Action::OpenPath: EXPECT_EQ(d.text, c.text_or_name); break;
            case Action::Answer: EXPECT_EQ(d.value, c.value); break;
            case Action::Emit:
                EXPECT_EQ(d.name, c.text_or_name);
                EXPECT_EQ(d.value, c.value);
                break;
            case Action::Invoke: {
                EXPECT_EQ(d.name, c.text_or_name);
                EXPECT_EQ(d.value, c.value);
                std::promise<CommandResult> answer;
                // Sends the decision's own name and value, not the row's, so routing and dispatch
                // are tested as a chain. The request for "greet" with {"name":"Ann"} must succeed,
                // and the one with an empty object must come back as an error.
                dispatch(app, command_table(), d.name, d.value,
                         [&](CommandResult r) { answer.set_value(std::move(r)); });
                EXPECT_EQ(!answer.get_future().get().has_value(), c.refused);
                break;
            }
        }
    }
}

// The lookup is passed in as a function so that it can be put off until an operation needs it.
// Here it counts its calls and fails each time, which shows both when it runs and what a failure
// leads to.
TEST(PageRequest, TheDataFolderIsAskedForOnlyByTheOperationsThatUseIt) {
    int asked = 0;
    page_request::Surroundings surroundings{[&]() -> std::expected<std::filesystem::path, std::string> {
                                                ++asked;
                                                return std::unexpected(std::string("no home folder"));
                                            },
                                            "quorvel.log"};
    EXPECT_EQ(page_request::route(R"({"id":1,"kind":"op","op":"app.version"})", surroundings).action, Action::Answer);
    EXPECT_EQ(page_request::route(R"({"id":1,"kind":"invoke","cmd":"greet"})", surroundings).action, Action::Invoke);
    // Neither the version nor a command touches the folder, so a machine without one can still
    // serve them.
    EXPECT_EQ(asked, 0);
    auto dir = page_request::route(R"({"id":1,"kind":"op","op":"path.appDataDir"})", surroundings);
    EXPECT_EQ(dir.action, Action::Refuse);
    // For path.appDataDir the folder is the answer, so the lookup's own error becomes the text of
    // the refusal.
    EXPECT_EQ(dir.text, "no home folder");
    // With no folder there is no own log to compare with, so the path must be refused. The refusal
    // names the path asked for, not the failed lookup.
    auto open = page_request::route(R"({"id":1,"kind":"op","op":"opener.openPath","args":{"path":"/quorvel.log"}})",
                                    surroundings);
    EXPECT_EQ(open.action, Action::Refuse);
    EXPECT_EQ(open.text, "not allowed to open /quorvel.log");
    // One lookup for each of the two operations above.
    EXPECT_EQ(asked, 2);
}

TEST(PageRequest, RepliesAndEventsAreJsonForThePageEvenWithBytesThatAreNotText) {
    // The id comes back with the type it was sent with: "r1" stays a string and 3 in the next
    // check stays a number. The page can therefore match a reply to its request.
    EXPECT_EQ(page_request::reply_text("r1", json("ok")), R"({"kind":"reply","id":"r1","ok":true,"value":"ok"})");
    EXPECT_EQ(page_request::reply_text(3, std::unexpected(std::string("no"))),
              R"({"kind":"reply","id":3,"ok":false,"error":"no"})");
    // The byte FF cannot occur in UTF-8, and nlohmann's default dump throws on it. The expected
    // text has the replacement character U+FFFD, the bytes EF BF BD, in its place, so a file path
    // with odd bytes still reaches the page as valid JSON.
    EXPECT_EQ(page_request::reply_text("r2", json("/mnt/\xFF")),
              "{\"kind\":\"reply\",\"id\":\"r2\",\"ok\":true,\"value\":\"/mnt/\xEF\xBF\xBD\"}");
    EXPECT_EQ(page_request::event_text("disk", {{"free", 1}}),
              R"({"kind":"event","event":"disk","payload":{"free":1}})");
}

}  // namespace
}  // namespace quorvel
