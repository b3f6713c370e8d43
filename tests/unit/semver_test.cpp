/*
 * Pins down how version texts are parsed, written back and ordered. Parsing is checked on accepted
 * and refused texts. Two orderings are then told apart: compare_precedence ignores build metadata,
 * while compare looks at precedence first and uses the build identifiers to break ties. The
 * ordering tests parse both texts of a pair and compare them in both directions, so that an
 * ordering that is right only one way round fails.
 */
#include <gtest/gtest.h>

#include "util/semver.h"

namespace quorvel::semver {
namespace {

TEST(Semver, ParsesValidVersionsIntoTheirParts) {
    // Identifiers stay strings, so "007" keeps its zeros and to_string can give back exactly the
    // text that was parsed.
    auto v = parse("1.20.300-rc.1.x-y+build.007.sha-5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 300u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007", "sha-5"}));
    EXPECT_EQ(to_string(*v), "1.20.300-rc.1.x-y+build.007.sha-5");

    // This is 2^64 - 1, the largest value of an unsigned 64-bit field. The next number up is among
    // the refused texts below, so overflow must fail instead of wrapping to 0.
    auto max = parse("18446744073709551615.0.0");
    ASSERT_TRUE(max);
    EXPECT_EQ(max->major, 18446744073709551615u);
}

TEST(Semver, RefusesTextsThatAreNotStrictSemver) {
    for (const char* text :
         {"",         "1",         "1.2",       "1.2.3.4", "v1.2.3", " 1.2.3",     "1.2.3 ",
          "01.2.3",   "1.02.3",    "1.2.03",    "1.2.3-",  "1.2.3+", "1.2.3-a..b", "1.2.3+a..b",
          "1.2.3-01", "1.2.3-a_b", "1.2.3+a b", "1.2.-3",  "+1.2.3", "1.2.3-ä",    "18446744073709551616.0.0",
          "1..3",     "a.b.c"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
    // Leading zeros are allowed in build metadata and in alphanumeric pre-release identifiers.
    for (const char* text : {"0.0.0", "1.2.3+001", "1.2.3-0a", "1.2.3-0", "1.2.3--", "1.2.3-x+y-z"})
        EXPECT_TRUE(parse(text)) << text;
}

// `lower` must sort strictly before `higher`; both ordering tests use it.
struct OrderCase {
    const char* lower;
    const char* higher;
};

TEST(Semver, PrecedenceFollowsSemverAndIgnoresBuildMetadata) {
    // The chain from the SemVer 2.0.0 document, plus the numeric fields.
    const OrderCase cases[] = {
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0", "1.0.1"},
        {"1.0.9", "1.1.0"},
        {"1.9.9", "2.0.0"},
        {"2.0.0", "10.0.0"},
        {"1.0.0-9", "1.0.0-10"},
        {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"},
    };
    // Numeric identifiers compare by value: beta.2 comes before beta.11, though as text "11" would
    // come first. The last pair has numbers too large for 64 bits, so a comparison that converts
    // them to such an integer cannot pass.
    for (const auto& c : cases) {
        auto lo = parse(c.lower), hi = parse(c.higher);
        // Stops the test here on a text that does not parse, since the lines below dereference
        // both results.
        ASSERT_TRUE(lo && hi) << c.lower << " " << c.higher;
        EXPECT_EQ(compare_precedence(*lo, *hi), std::strong_ordering::less) << c.lower << " < " << c.higher;
        EXPECT_EQ(compare_precedence(*hi, *lo), std::strong_ordering::greater) << c.higher << " > " << c.lower;
        // Where precedence already decides, the total order has to agree with it.
        EXPECT_EQ(compare(*lo, *hi), std::strong_ordering::less) << c.lower << " < " << c.higher;
    }
    EXPECT_EQ(compare_precedence(*parse("1.0.0+a"), *parse("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(*parse("1.0.0"), *parse("1.0.0+b")), std::strong_ordering::equal);
}

// Build lists are compared identifier by identifier: "7" against "007" ties on value and is
// settled by the zeros, while "07" against "008" is settled by 7 < 8 before zeros count.
TEST(Semver, BuildMetadataBreaksTiesInTheTotalOrder) {
    const OrderCase cases[] = {
        {"1.2.3", "1.2.3+0"},       // absent is less than present
        {"1.2.3+7", "1.2.3+10"},    // all-digit identifiers by value
        {"1.2.3+7", "1.2.3+007"},   // equal value: fewer leading zeros first
        {"1.2.3+07", "1.2.3+008"},  // value decides before the zeros do
        {"1.2.3+999", "1.2.3+a"},   // all-digit before the others
        {"1.2.3+B", "1.2.3+a"},     // others byte-wise
        {"1.2.3+a", "1.2.3+a.0"},   // prefix list is less
        {"1.2.3+build5", "1.2.3+build6"},
        {"1.2.3-rc.1+zzz", "1.2.3-rc.2"},  // precedence still comes first
        {"1.2.4-beta+9", "1.2.4"},
    };
    for (const auto& c : cases) {
        auto lo = parse(c.lower), hi = parse(c.higher);
        ASSERT_TRUE(lo && hi) << c.lower << " " << c.higher;
        EXPECT_EQ(compare(*lo, *hi), std::strong_ordering::less) << c.lower << " < " << c.higher;
        EXPECT_EQ(compare(*hi, *lo), std::strong_ordering::greater) << c.higher << " > " << c.lower;
    }
    // Equality in the total order needs the same build metadata too, leading zeros included.
    EXPECT_EQ(compare(*parse("1.2.3+x.007"), *parse("1.2.3+x.007")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace quorvel::semver
