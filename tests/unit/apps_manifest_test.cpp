/*
 * Exercises the text functions behind the update check without any network: strings go in, and a
 * decoded manifest, a URL, a verdict or an error text comes out. decode_manifest hands back either
 * a manifest or an error text, so the tests assert success before they reach into the value. Its
 * result feeds download_url_for_os directly, while is_update_available and status_text work on
 * plain values. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "apps_manager/manifest.h"

namespace quorvel::apps_manager {
namespace {

TEST(ManifestDecoding, ReadsTheKnownKeysAndKeepsTheOthers) {
    // The space before the brace and the "\n\t" after the body show that surrounding whitespace is
    // accepted, unlike other trailing text. The key "extra" shows that an unknown key inside a
    // platform entry is tolerated.
    auto m = decode_manifest(R"( {
        "versionNumber": "1.4.2", "versionLabel": "5120",
        "platforms": {"windows": {"url": "https://h/setup/ZELBOPOS-Setup.exe", "signature": "c2ln", "extra": 1},
                      "linux": {"url": ""}},
        "urls": {"windows": "https://h/u.exe"},
        "notes": ["a", {"b": null}], "windows": "https://h/top.exe", "pub_date": 17
    } )"
                             "\n\t");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version_number, "1.4.2");
    EXPECT_EQ(m->version_label, "5120");
    ASSERT_TRUE(m->platforms);
    EXPECT_EQ(m->platforms->at("windows").url, "https://h/setup/ZELBOPOS-Setup.exe");
    EXPECT_EQ(m->platforms->at("windows").signature, "c2ln");
    EXPECT_EQ(m->platforms->at("linux").url, "");
    EXPECT_EQ(m->platforms->at("linux").signature, std::nullopt);
    EXPECT_EQ(m->urls, (std::map<std::string, std::string>{{"windows", "https://h/u.exe"}}));
    // The three are notes, the top-level windows and pub_date; "extra" does not count, since it
    // belongs to a platform entry.
    EXPECT_EQ(m->other.size(), 3u);
    EXPECT_EQ(m->other.at("notes"), nlohmann::json::parse(R"(["a", {"b": null}])"));
    EXPECT_EQ(m->other.at("pub_date"), 17);

    auto empty = decode_manifest("{}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(empty->version_number || empty->version_label || empty->platforms || empty->urls);

    // A known key set to null reads as absent, whereas an unknown one is still kept, as a JSON
    // null.
    auto nulls =
        decode_manifest(R"({"versionNumber": null, "versionLabel": null, "platforms": null, "urls": null, "x": null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->version_number || nulls->version_label || nulls->platforms || nulls->urls);
    EXPECT_TRUE(nulls->other.at("x").is_null());
}

TEST(ManifestDecoding, RefusesWhatTheFormatForbids) {
    // One bad part sinks the whole manifest: the mac entry without url is refused although windows
    // has one. Duplicates are judged by key and not by value, so a null versionNumber followed by
    // "2" is refused too.
    const std::pair<const char*, const char*> cases[] = {
        {"number as versionNumber", R"({"versionNumber": 142})"},
        {"object as versionLabel", R"({"versionLabel": {}})"},
        {"boolean as versionLabel", R"({"versionLabel": true})"},
        {"array as platforms", R"({"platforms": []})"},
        {"string as urls", R"({"urls": "https://h"})"},
        {"platform entry without url", R"({"platforms": {"windows": {"signature": "s"}}})"},
        {"platform entry with null url", R"({"platforms": {"windows": {"url": null}}})"},
        {"platform entry not an object", R"({"platforms": {"windows": "https://h/x.exe"}})"},
        {"other platform without url", R"({"platforms": {"windows": {"url": "u"}, "mac": {}}})"},
        {"number as signature", R"({"platforms": {"windows": {"url": "u", "signature": 1}}})"},
        {"number in urls", R"({"urls": {"windows": 5}})"},
        {"null in urls", R"({"urls": {"windows": null}})"},
        {"versionLabel twice", R"({"versionLabel": "1", "versionLabel": "2"})"},
        {"versionNumber twice, once null", R"({"versionNumber": null, "versionNumber": "2"})"},
        {"platforms twice", R"({"platforms": {}, "platforms": {}})"},
        {"url twice in an entry", R"({"platforms": {"windows": {"url": "a", "url": "b"}}})"},
        {"trailing data", R"({"versionLabel": "1"} x)"},
        {"second object", R"({} {})"},
        {"not an object", R"(["versionLabel"])"},
        {"a string", R"("1.0")"},
        {"malformed", R"({"versionLabel": "1",})"},
        {"empty body", ""},
        {"invalid utf-8", "{\"versionLabel\": \"\xff\"}"},
    };
    for (const auto& [name, body] : cases) {
        auto m = decode_manifest(body);
        ASSERT_FALSE(m) << name;
        EXPECT_TRUE(m.error().starts_with(undecodable_body)) << name << ": " << m.error();
    }
}

TEST(ManifestDecoding, AServerCannotExhaustTheStackWithNesting) {
    // A depth of 3 yields "x": [[[]]], which is valid JSON under an unknown key, so the nesting is
    // the only ground for refusal.
    auto nested = [](std::size_t depth) {
        return R"({"versionLabel": "1", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // Kept unknown values are copied, and a copy recurses once per level.
    auto deep = decode_manifest(nested(200000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), std::string(undecodable_body) + ": nested too deeply");
    auto shallow = decode_manifest(nested(100));
    ASSERT_TRUE(shallow) << shallow.error();
    EXPECT_EQ(shallow->version_label, "1");
}

TEST(ManifestDecoding, RepeatedUnknownKeysAndPlatformNamesKeepTheLastValue) {
    // Duplicates are tolerated here and the last value wins: x becomes 2 and the windows url
    // becomes b. The two versionLabel keys inside "nested" do not count as the manifest's own
    // label, so neither their number type nor their repetition matters.
    auto m = decode_manifest(R"({"x": 1, "x": 2, "platforms": {"windows": {"url": "a"}, "windows": {"url": "b"}},
                                 "nested": {"versionLabel": 1, "versionLabel": 2}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->other.at("x"), 2);
    EXPECT_EQ(m->platforms->at("windows").url, "b");
}

TEST(DownloadUrl, FirstOfPlatformsThenUrlsThenTopLevelString) {
    // A source without a usable windows value gives way to the next, so P wins over U and U over
    // T. An empty url still counts as found: the result is "" and not U. The key is
    // case-sensitive, and a top-level windows must be a string.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"platforms": {"windows": {"url": "P"}}, "urls": {"windows": "U"}, "windows": "T"})", "P"},
        {R"({"platforms": {"linux": {"url": "L"}}, "urls": {"windows": "U"}, "windows": "T"})", "U"},
        {R"({"platforms": {}, "urls": {"mac": "M"}, "windows": "T"})", "T"},
        {R"({"windows": 123})", std::nullopt},
        {R"({"windows": {"url": "T"}})", std::nullopt},
        {R"({"platforms": {"linux": {"url": "L"}}})", std::nullopt},
        {R"({"versionLabel": "1"})", std::nullopt},
        {R"({"platforms": {"windows": {"url": ""}}, "urls": {"windows": "U"}})", ""},
        {R"({"platforms": {"Windows": {"url": "W"}}})", std::nullopt},
    };
    for (const auto& [body, want] : cases) {
        auto m = decode_manifest(body);
        ASSERT_TRUE(m) << body << ": " << m.error();
        EXPECT_EQ(download_url_for_os(*m), want) << body;
    }
}

TEST(UpdateAvailable, IntegersThenSemverThenAnyDifference) {
    struct Case {
        const char* latest;
        const char* installed;
        bool want;
    };
    // Integers compare by value: "30" is below "210". 18446744073709551615 is the largest unsigned
    // 64-bit value; beyond it only the texts are compared, so even a lower number counts as an
    // update. Among semantic versions build metadata takes part in the order, 7 below 10, although
    // the standard gives it no rank. "1.2" has too few parts and "01.2.3" a leading zero, so
    // neither is a semantic version and a difference is enough.
    const Case cases[] = {
        // integers
        {"5121", "5120", true},
        {"5120", "5120", false},
        {"5119", "5120", false},
        {"210", "24", true},
        {"30", "210", false},
        {"+10", "9", true},
        {"010", "9", true},
        {"18446744073709551615", "18446744073709551614", true},
        // above 64 bits: no longer integers, so only a difference counts
        {"18446744073709551616", "18446744073709551617", true},
        {"18446744073709551616", "18446744073709551616", false},
        // a lone sign, a minus, spaces: not integers
        {"+", "+", false},
        {"-1", "1", true},
        {" 5", "5", true},
        {"++5", "+5", true},
        // semantic versions
        {"1.2.3+build5", "1.2.3", true},
        {"1.2.3+7", "1.2.3+10", false},
        {"1.2.3+10", "1.2.3+7", true},
        {"1.2.4-beta", "1.2.4", false},
        {"1.2.4", "1.2.4-beta", true},
        {"1.10.0", "1.9.9", true},
        {"1.2.3", "1.2.3", false},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
        // neither both integers nor both semver: the texts differ or not
        {"1.4.2", "5120", true},
        {"5120", "5120 ", true},
        {"1.2", "1.10", true},
        {"v1.2.3", "v1.2.3", false},
        {"", "", false},
        {"1.2.3", "01.2.3", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_update_available(c.latest, c.installed), c.want) << c.latest << " vs " << c.installed;
}

TEST(UpdateAvailable, StatusTextsUseTheStandardPhrase) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    // 599 has no registered phrase, but the number must still appear in the text.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace quorvel::apps_manager
