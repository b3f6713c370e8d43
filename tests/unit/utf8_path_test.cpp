// Paths and UTF-8 text. Here (Linux) a path's bytes pass as they are; the UTF-16 conversions of
// the Windows side are checked through their functions here and for real under Wine
// (tests/windows/files_check.cpp).
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8_path.h"

namespace quorvel {
namespace {

using utf8_path_detail::utf16_from_utf8;
using utf8_path_detail::utf8_from_utf16;

// Letters that no single ANSI code page holds together: Serbian Latin, a check mark, Japanese,
// and a character outside the Basic Multilingual Plane (a surrogate pair in UTF-16).
const std::string mixed =
    "\xC4\x90or\xC4\x91"
    "e \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
const std::u16string mixed16 = u"\u0110or\u0111e \u2713 \u65e5\u672c \U0001F600";

TEST(Utf8Path, PathsAndTextRoundTrip) {
    for (const std::string& text : {std::string("/home/x/.local/share/com.zelbo-pos.quorvel"), "/home/" + mixed + "/q",
                                    std::string("relative/quorvel.log"), std::string()}) {
        EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
    }
    const std::filesystem::path joined = path_from_utf8("/home/" + mixed) / path_from_utf8("quorvel.log");
    EXPECT_EQ(path_to_utf8(joined), "/home/" + mixed + "/quorvel.log");
    EXPECT_EQ(path_to_utf8(joined.filename()), "quorvel.log");
}

TEST(Utf8Path, Utf16AndUtf8ConvertBothWays) {
    EXPECT_EQ(utf8_from_utf16(mixed16), mixed);
    EXPECT_EQ(utf16_from_utf8(mixed), mixed16);
    EXPECT_EQ(utf8_from_utf16(u""), "");
}

TEST(Utf8Path, WhatIsNotTextBecomesTheReplacementCharacterAndNothingIsLost) {
    struct Case {
        const char* what;
        std::u16string wide;
        std::string utf8;
    };
    const Case from_utf16[] = {
        {"an unpaired high surrogate",
         u"a\xd800"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"an unpaired low surrogate", u"a\xdc00", "a\xEF\xBF\xBD"},
        {"a high surrogate at the end", u"\xd83d", "\xEF\xBF\xBD"},
        {"two high surrogates, then a pair", u"\xd83d\xd83d\xde00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : from_utf16) EXPECT_EQ(utf8_from_utf16(c.wide), c.utf8) << c.what;

    const Case from_utf8[] = {
        {"a stray continuation byte", u"a\ufffdb",
         "a\x80"
         "b"},
        {"an overlong slash", u"\ufffd\ufffd", "\xC0\xAF"},
        {"an encoded surrogate", u"\ufffd\ufffd\ufffd", "\xED\xA0\x80"},
        {"a sequence cut short keeps the next letter", u"\ufffd\ufffdZ", "\xE6\x97Z"},
        {"a value above U+10FFFF", u"\ufffd\ufffd\ufffd\ufffd", "\xF4\x90\x80\x80"},
        {"Windows-1250 bytes of \u017diga", u"\ufffdiga", "\x8Eiga"},
    };
    for (const Case& c : from_utf8) EXPECT_EQ(utf16_from_utf8(c.utf8), c.wide) << c.what;
}

}  // namespace
}  // namespace quorvel
