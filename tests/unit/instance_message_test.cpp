// The line a later launch hands the running instance.
#include <gtest/gtest.h>

#include "shell_core/instance_message.h"

namespace quorvel {
namespace {

using instance_message::Launch;

// Decoding reports no error; it always yields a Launch. A member of the wrong type turns into an
// empty value while the rest is kept, but a line that is not exactly one valid JSON object gives
// an empty Launch.
TEST(InstanceMessage, AnyLineReadsAsALaunch) {
    struct Case {
        std::string why;
        std::string line;
        Launch launch;
    };
    // An argument that is not text still keeps its place: ["a",5,null,{}] gives four arguments,
    // the last three empty. In the raw strings a backslash reaches the decoder as written, so the
    // escapes are resolved by the JSON reader and not by the compiler.
    const Case cases[] = {
        {"a launch",
         R"({"args":["quorvelapp://open","--x"],"cwd":"/home/u"})"
         "\n",
         {{"quorvelapp://open", "--x"}, "/home/u"}},
        {"no line feed", R"({"args":["a"],"cwd":"/"})", {{"a"}, "/"}},
        {"keys in another order, spaces", R"( { "cwd" : "/w" , "args" : [ ] } )", {{}, "/w"}},
        {"escapes", R"({"args":["a\nb","\u0161"],"cwd":"C:\\x"})", {{"a\nb", "\xC5\xA1"}, "C:\\x"}},
        {"an argument that is not text", R"({"args":["a",5,null,{}],"cwd":"/"})", {{"a", "", "", ""}, "/"}},
        {"arguments that are not a list", R"({"args":"a","cwd":"/"})", {{}, "/"}},
        {"a folder that is not text", R"({"args":["a"],"cwd":7})", {{"a"}, ""}},
        {"nothing", "", {}},
        {"not JSON", "quorvelapp://open\n", {}},
        {"a list", R"(["a"])", {}},
        {"text that is not UTF-8", "{\"args\":[\"\xFF\"],\"cwd\":\"/\"}", {}},
        {"a lone surrogate", R"({"args":["\ud800"],"cwd":"/"})", {}},
        {"something after the object", R"({"args":["a"],"cwd":"/"} x)", {}},
        {"nested far deeper than a launch",
         R"({"args":[)" + std::string(10000, '[') + std::string(10000, ']') + R"(],"cwd":"/"})",
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(instance_message::decode(c.line), c.launch) << c.why;
}

TEST(InstanceMessage, ALaunchIsSentAsOneLineThatReadsBackTheSame) {
    const Launch launch{{"quorvelapp://x", "two\nlines", "", "\xC5\xA1"}, "/home/u/with space"};
    const std::string line = instance_message::encode(launch);
    // The first line feed must also be the last character, so the one inside "two\nlines" has to
    // travel escaped. A raw one would end the message early.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(instance_message::decode(line), launch);
    // Bytes that are not UTF-8 cannot travel as JSON text: they arrive replaced, not lost.
    EXPECT_EQ(instance_message::decode(instance_message::encode({{"/mnt/\xFF"}, "/"})),
              (Launch{{"/mnt/\xEF\xBF\xBD"}, "/"}));
}

}  // namespace
}  // namespace quorvel
