/*
 * Checks the rules that keep a client from pressing an update server. Retry-After values and
 * failure counts become waits, and Gate applies those waits to a server's whole origin. Pacer
 * limits how often idle moments may start a run, and the rollout functions decide whether an
 * installation is offered a release yet. Time comes from a scripted clock and chance from a fixed
 * number, so the expected waits are exact and no test sleeps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/utf8_path.h"
#include "server_manners/gate.h"
#include "server_manners/pacer.h"
#include "server_manners/retry_after.h"
#include "server_manners/rollout.h"
#include "support/scripted_clock.h"
#include "support/temp_dir.h"

namespace quorvel::server_manners {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// Thursday, 1 May 2025, 09:30:00 UTC.
const TimePoint now = test::utc(2025, 5, 1, 9, 30, 0);

// Dates are measured from `now`, 09:30:00, so 09:31:30 gives 90 s. An empty result means the value
// is unusable, which differs from 0 s, a valid request not to wait; the gate tests below depend on
// that difference.
TEST(RetryAfter, SecondsOrADateBecomeAWaitOfAtMostADay) {
    struct Case {
        std::string why;
        std::string value;
        std::optional<seconds> wait;
    } cases[] = {
        {"delay-seconds", "120", 120s},
        {"no wait", "0", 0s},
        {"blanks around the number", " 45\t", 45s},
        {"a day exactly", "86400", 86400s},
        {"a second over a day is cut to a day", "86401", 86400s},
        {"digits beyond any integer are cut, not overflowed", "99999999999999999999999999", 86400s},
        {"IMF-fixdate 90 s ahead", "Thu, 01 May 2025 09:31:30 GMT", 90s},
        {"RFC 850 date two minutes ahead", "Thursday, 01-May-25 09:32:00 GMT", 120s},
        {"asctime date 10 s ahead", "Thu May  1 09:30:10 2025", 10s},
        {"a date in the past is no wait", "Thu, 01 May 2025 09:00:00 GMT", 0s},
        {"the date of the answer itself is no wait", "Thu, 01 May 2025 09:30:00 GMT", 0s},
        {"a date three days ahead is cut to a day", "Sun, 04 May 2025 09:30:00 GMT", 86400s},
        {"the last date there is, beyond the clock's own range", "Fri, 31 Dec 9999 23:59:59 GMT", 86400s},
        {"negative", "-5", std::nullopt},
        {"signed", "+30", std::nullopt},
        {"a fraction", "1.5", std::nullopt},
        {"words", "soon", std::nullopt},
        {"empty", "", std::nullopt},
        {"a number with a unit", "120s", std::nullopt},
        {"a weekday that does not match the date", "Fri, 01 May 2025 09:31:30 GMT", std::nullopt},
        {"a date without its zone", "Thu, 01 May 2025 09:31:30", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(retry_after_wait(c.value, now), c.wait) << c.why;
}

// The wait is the interval doubled for each failure after the first, cut to the cap, and then
// shortened by `random` times half of it. Four failures give 600 * 8 = 4800 s, cut to 3600 s. With
// random 0.5, 600 s loses half of 300 s and becomes 450 s, and the capped 3600 s becomes 2700 s.
// At 0.999999 the result is just above 300 s and counts as 301 s, so a fraction of a second
// lengthens the wait.
TEST(Backoff, DoublesFromTheIntervalToTheCapAndJitterTakesAtMostHalf) {
    struct Case {
        std::string why;
        int failures;
        double random;
        seconds wait;
    } cases[] = {
        {"no failure, no wait", 0, 0.0, 0s},
        {"the first failure waits the interval", 1, 0.0, 600s},
        {"the second twice that", 2, 0.0, 1200s},
        {"the third four times", 3, 0.0, 2400s},
        {"the fourth reaches the cap", 4, 0.0, 3600s},
        {"and stays there", 10, 0.0, 3600s},
        {"a thousand failures do not overflow", 1000, 0.0, 3600s},
        {"jitter takes a part of the second half", 1, 0.5, 450s},
        {"at most all of the second half", 1, 0.999999, 301s},
        {"jitter at the cap", 7, 0.5, 2700s},
    };
    for (const Case& c : cases) EXPECT_EQ(backoff_wait(600s, 3600s, c.failures, c.random), c.wait) << c.why;
}

TEST(Gate, EachAnswerOpensOrClosesTheServersGate) {
    const GatePolicy backing_off{.back_off = true, .interval = 600s, .cap = 3600s};
    // An empty `reason` means the gate must stay open, and `wait` is then not looked at.
    struct Case {
        std::string why;
        std::optional<int> status;  // none: no answer came
        std::optional<std::string> retry_after;
        std::optional<Closed::Reason> reason;
        seconds wait{0};
    } cases[] = {
        {"503 with seconds", 503, "120", Closed::Reason::RetryAfter, 120s},
        {"429 with seconds", 429, "120", Closed::Reason::RetryAfter, 120s},
        {"503 with a date", 503, "Thu, 01 May 2025 09:35:00 GMT", Closed::Reason::RetryAfter, 300s},
        {"503 asking for two days gets one", 503, "172800", Closed::Reason::RetryAfter, 86400s},
        {"503 with garbage backs off", 503, "later", Closed::Reason::Backoff, 600s},
        {"503 with a negative wait backs off", 503, "-1", Closed::Reason::Backoff, 600s},
        {"503 without Retry-After backs off", 503, std::nullopt, Closed::Reason::Backoff, 600s},
        {"429 without Retry-After backs off", 429, std::nullopt, Closed::Reason::Backoff, 600s},
        {"500 backs off, Retry-After or not", 500, "120", Closed::Reason::Backoff, 600s},
        {"no answer backs off", std::nullopt, std::nullopt, Closed::Reason::Backoff, 600s},
        {"503 saying come back now", 503, "0", std::nullopt},
        {"503 with a date gone by", 503, "Thu, 01 May 2025 09:00:00 GMT", std::nullopt},
        {"200 leaves it open", 200, "120", std::nullopt},
        {"304 leaves it open", 304, std::nullopt, std::nullopt},
        {"404 is no reason to wait", 404, "120", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new gate for each case keeps the failure count of one from lengthening the next one's
        // wait. Random 0.0 takes nothing off, so a first failure waits the full 600 s.
        test::ScriptedClock clock(now);
        Gate gate(backing_off, clock.source(), test::fixed_random(0.0));
        const std::string url = "https://dist.example/Quorvel/.updates/latest.json";
        auto closed = c.status ? gate.answered(url, *c.status, c.retry_after) : gate.unanswered(url);
        // Ends the test on a mismatch, because the checks after the `continue` dereference
        // `closed`.
        ASSERT_EQ(closed.has_value(), c.reason.has_value()) << c.why;
        EXPECT_FALSE(gate.closed("https://other.example/latest.json")) << c.why << ": another server is not held";
        if (!c.reason) {
            EXPECT_FALSE(gate.closed(url)) << c.why;
            continue;
        }
        EXPECT_EQ(closed->reason, *c.reason) << c.why;
        EXPECT_EQ(closed->wait, c.wait) << c.why;
        // When no answer came there is no status to report, and 0 stands in its place.
        EXPECT_EQ(closed->status, c.status.value_or(0)) << c.why;
        // Tests both sides of the end of the wait: for 120 s the gate is still closed at 119 s and
        // open at exactly 120 s.
        clock.advance(c.wait - 1s);
        // Scheme and host are written in other letter case and the path is a different one, so
        // this holds only if the gate compares origins without regard to case.
        EXPECT_TRUE(gate.closed("HTTPS://Dist.Example/ZELBOPOS/.latest.json")) << c.why << ": the whole origin waits";
        clock.advance(1s);
        EXPECT_FALSE(gate.closed(url)) << c.why;
    }
}

TEST(Gate, FailuresInARowDoubleTheWaitAndASuccessStartsAfresh) {
    test::ScriptedClock clock(now);
    Gate gate({.back_off = true, .interval = 600s, .cap = 3600s}, clock.source(), test::fixed_random(0.0));
    const std::string url = "https://dist.example/latest.json";
    std::vector<seconds> waits;
    // The clock stands still, so failures count even when they arrive while the gate is closed.
    // The fourth would wait 4800 s and is cut to the cap of 3600 s, as is the fifth.
    for (int i = 0; i < 5; ++i) waits.push_back(gate.answered(url, 502, std::nullopt)->wait);
    EXPECT_EQ(waits, (std::vector<seconds>{600s, 1200s, 2400s, 3600s, 3600s}));
    // A good answer opens the gate at once, although the 3600 s wait has not run out on the clock.
    EXPECT_FALSE(gate.answered(url, 200, std::nullopt));
    EXPECT_FALSE(gate.closed(url));
    // Back to 600 s, not 3600 s: the success also cleared the failure count.
    EXPECT_EQ(gate.unanswered(url)->wait, 600s);
}

TEST(Gate, WithoutBackoffOnlyTheServersOwnWaitHolds) {
    test::ScriptedClock clock(now);
    // The default policy does not back off. A 500, a missing answer and a 503 with an unreadable
    // Retry-After therefore leave the gate open, and the readable "60" closes it.
    Gate gate({}, clock.source(), test::fixed_random(0.0));
    const std::string url = "https://dist.example/ZELBOPOS/.latest.json";
    EXPECT_FALSE(gate.answered(url, 500, std::nullopt));
    EXPECT_FALSE(gate.unanswered(url));
    EXPECT_FALSE(gate.answered(url, 503, "soon"));
    EXPECT_FALSE(gate.closed(url));
    EXPECT_EQ(gate.answered(url, 503, "60")->wait, 60s);
    EXPECT_TRUE(gate.closed(url));
}

TEST(Gate, AClockPutBackDoesNotStretchTheWaitPastADay) {
    test::ScriptedClock clock(now);
    Gate gate({}, clock.source(), test::fixed_random(0.0));
    const std::string url = "https://dist.example/latest.json";
    ASSERT_TRUE(gate.answered(url, 503, "3600"));
    // The wait was to end an hour after the old time, which is now 30 days and one hour ahead. The
    // gate must measure again from the clock as it stands and report an end no further off than
    // the cap.
    clock.advance(-std::chrono::hours(30 * 24));
    auto closed = gate.closed(url);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->until, clock.now() + retry_after_cap);
}

// Idle transitions as the idle monitor reports them: one every `every` for `during`.
int granted_runs(seconds interval, seconds every, seconds during) {
    // The first claim comes at time 0 and the last before `during`. The clock moves in step with
    // `t`, after each claim. A granted claim carries a start delay, but only the fact that it was
    // granted is counted here.
    test::ScriptedClock clock(now);
    Pacer pacer(interval, 60s, clock.source(), test::fixed_random(0.0));
    int granted = 0;
    for (seconds t{0}; t < during; t += every, clock.advance(every)) granted += pacer.claim() ? 1 : 0;
    return granted;
}

TEST(Pacer, HoweverOftenTheUserWalksAwayOneRunPerInterval) {
    struct Case {
        std::string why;
        seconds interval, every, during;
        int runs;
    } cases[] = {
        {"every 5 s for an hour, hourly", 3600s, 5s, 3600s, 1},
        {"every 5 s for three hours and a step, hourly", 3600s, 5s, 10805s, 4},
        {"every 7 min for a day, six-hourly (0, 6:04, 12:08, 18:12)", 21600s, 420s, 86400s, 4},
        {"rarer than the interval: every one runs", 600s, 700s, 7000s, 10},
    };
    // The interval runs from the last granted claim, not along a fixed grid. With a step of 420 s
    // and an interval of 21600 s, 51 steps make 21420 s, which is too early, so the 52nd is
    // granted at 21840 s, or 6:04. In the hourly case over 10805 s, claims are granted at 0, 3600,
    // 7200 and 10800 s.
    for (const Case& c : cases) EXPECT_EQ(granted_runs(c.interval, c.every, c.during), c.runs) << c.why;
}

// The delay is `random` times the spread in whole milliseconds and stays below the spread: 0.25 of
// 60 s is 15000 ms, and even a random number of 1.0 gives 59999 ms.
TEST(Pacer, EachRunStartsWithinTheSpread) {
    struct Case {
        double random;
        std::chrono::milliseconds delay;
    } cases[] = {{0.0, 0ms}, {0.5, 30000ms}, {0.25, 15000ms}, {0.999999, 59999ms}, {1.0, 59999ms}};
    for (const Case& c : cases) {
        test::ScriptedClock clock(now);
        // Each case needs its own pacer, since a second claim within the same interval would be
        // refused.
        Pacer pacer(3600s, 60s, clock.source(), test::fixed_random(c.random));
        EXPECT_EQ(pacer.claim(), c.delay) << c.random;
    }
    test::ScriptedClock clock(now);
    Pacer unspread(3600s, 0s, clock.source(), test::fixed_random(0.7));
    EXPECT_EQ(unspread.claim(), 0ms) << "a spread of 0 starts at once";
}

TEST(Pacer, ARunAtOnceCountsAndAClockPutBackDoesNotSilenceIt) {
    test::ScriptedClock clock(now);
    Pacer pacer(3600s, 60s, clock.source(), test::fixed_random(0.0));
    // Records a run that was not asked for through claim(), so the interval starts here.
    pacer.ran();
    clock.advance(3599s);
    EXPECT_FALSE(pacer.claim()) << "the start-up check was this interval's run";
    clock.advance(1s);
    EXPECT_TRUE(pacer.claim());
    // The run just granted now lies 48 hours in the future. Waiting for the clock to pass it by an
    // interval would block runs for two days, so the claim has to be granted.
    clock.advance(-std::chrono::hours(48));
    EXPECT_TRUE(pacer.claim()) << "a run 'in the future' is a clock that moved, not a reason to wait for days";
}

// A bucket is offered the release when it is strictly below the current fraction and the start has
// been reached; before that, even a fraction of 1 offers nothing. The third member of Rollout is
// the time over which the fraction grows evenly to 1. From 0.2 over 36000 s, the fraction at 18000
// s is 0.2 + 0.8 / 2 = 0.6, which lets in 0.59 and holds back 0.61.
TEST(Rollout, OfferedBelowTheFractionFromTheStart) {
    const TimePoint start = now;
    struct Case {
        std::string why;
        std::optional<Rollout> rollout;
        double bucket;
        seconds since_start;
        bool offered;
    } cases[] = {
        {"no rollout: everyone at once", std::nullopt, 0.999, -3600s, true},
        {"below the fraction", Rollout{0.25, start, {}}, 0.1, 0s, true},
        {"at the fraction is not below it", Rollout{0.25, start, {}}, 0.25, 60s, false},
        {"above the fraction", Rollout{0.25, start, {}}, 0.9, 3600s, false},
        {"a fraction of 0 offers nobody", Rollout{0.0, start, {}}, 0.0, 60s, false},
        {"a fraction of 1 offers everybody", Rollout{1.0, start, {}}, 0.999, 60s, true},
        {"before the start nobody", Rollout{1.0, start, {}}, 0.0, -1s, false},
        {"growing from 0.2 over 10 h: halfway is 0.6", Rollout{0.2, start, seconds(36000)}, 0.59, 18000s, true},
        {"growing: 0.61 waits at halfway", Rollout{0.2, start, seconds(36000)}, 0.61, 18000s, false},
        {"growing: everyone once it has grown", Rollout{0.2, start, seconds(36000)}, 0.999, 36000s, true},
        {"growing: not before the start", Rollout{0.2, start, seconds(36000)}, 0.0, -60s, false},
    };
    for (const Case& c : cases) EXPECT_EQ(offered(c.rollout, c.bucket, start + c.since_start), c.offered) << c.why;
}

TEST(Rollout, TheBucketIsDrawnOnceAndKept) {
    test::TempDir tmp;
    const auto file = tmp / "update_bucket";
    // No file exists yet, so this call draws the number and stores it. 0.3125 is exact in binary,
    // which allows a plain equality check after the trip through the file.
    auto first = stable_bucket(file, test::fixed_random(0.3125));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 0.3125);
    // A different random number shows whether the value was read from the file or drawn again.
    auto again = stable_bucket(file, test::fixed_random(0.75));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0.3125) << "a second start reads the kept bucket";

    struct Case {
        std::string why;
        std::string content;
    } unusable[] = {
        {"empty", ""},           {"words", "half"},         {"one is not below one", "1"},
        {"negative", "-0.1"},    {"trailing text", "0.5 "}, {"a decimal comma", "0,5"},
        {"not a number", "nan"},
    };
    // Content that is not a plain number from 0 up to but not including 1 is replaced by a new
    // draw, without an error. The further call with 0.1 must still return 0.625, which proves that
    // the new draw was written over the bad content.
    for (const Case& c : unusable) {
        test::write_file(file, c.content);
        auto drawn = stable_bucket(file, test::fixed_random(0.625));
        ASSERT_TRUE(drawn) << c.why << ": " << drawn.error();
        EXPECT_EQ(*drawn, 0.625) << c.why;
        EXPECT_EQ(stable_bucket(file, test::fixed_random(0.1)), 0.625) << c.why << ": the new draw is kept";
    }
    // The parent directory does not exist, so the draw cannot be stored. The call must then return
    // an error that names the path, not a bucket that would change at the next start.
    auto unwritable = stable_bucket(tmp / "absent" / "update_bucket", test::fixed_random(0.5));
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().find(path_to_utf8(tmp / "absent")), std::string::npos) << unwritable.error();
}

}  // namespace
}  // namespace quorvel::server_manners
