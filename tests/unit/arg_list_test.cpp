// The line the running instance prints for a later launch: one quoted item per argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/arg_list.h"

namespace quorvel {
namespace {

// The expected text puts a comma and a space between items and a backslash before each quote or
// backslash inside an argument. An argument made of one backslash and one quote therefore becomes
// four characters: two backslashes, then a backslash and the quote.
TEST(ArgList, QuotesEveryArgumentAndEscapesOnlyBackslashAndQuote) {
    struct Case {
        // Printed when a row fails, since the escaped strings alone are hard to tell apart.
        const char* why;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"no arguments", {}, "[]"},
        {"one plain argument", {"/opt/quorvel/quorvel"}, R"(["/opt/quorvel/quorvel"])"},
        {"separator between items", {"a", "b", "c"}, R"(["a", "b", "c"])"},
        {"empty arguments stay visible", {"", "x", ""}, R"(["", "x", ""])"},
        {"double quotes", {R"(say "hi")"}, R"(["say \"hi\""])"},
        {"backslashes, as in Windows paths", {R"(C:\Program Files\Q\q.exe)"}, R"(["C:\\Program Files\\Q\\q.exe"])"},
        {"a trailing backslash cannot swallow the closing quote", {"dir\\"}, R"(["dir\\"])"},
        {"escaped quote in the input is escaped twice over", {R"(\")"}, R"(["\\\""])"},
        {"commas and brackets need no escape", {"[a, b]"}, R"(["[a, b]"])"},
        {"non-ASCII passes through as UTF-8", {"Bäckerei Müller", "日本"}, "[\"Bäckerei Müller\", \"日本\"]"},
        {"control characters are kept as they are", {"tab\there"}, "[\"tab\there\"]"},
    };
    // A failed expectation does not end the loop, so the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(quoted_list(c.args), c.line) << c.why;
}

}  // namespace
}  // namespace quorvel
