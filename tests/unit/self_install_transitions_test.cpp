/*
 * Runs next(), the step function of the program's self-install, over every pairing of the eight
 * states and eight events written out here. A table holds the pairs with an answer of their own,
 * either the state that follows or a particular refusal. A set collects the pairs the table
 * covers, and a sweep over the rest expects the out-of-order refusal. Results are turned into text
 * first, so that moves and refusals are compared in the same way. A second test fixes the names of
 * the states.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "self_install/transitions.h"

namespace quorvel::self_install {
namespace {

using enum State;
using Outcome = std::variant<State, Refusal>;

// State and Refusal both convert to Outcome, so callers pass either one directly. A refusal is
// written as its enumerator's number after "refused ", which keeps it apart from the state names
// expected below.
std::string text_of(const Outcome& outcome) {
    if (const State* state = std::get_if<State>(&outcome)) return std::string(state_name(*state));
    return "refused " + std::to_string(static_cast<int>(std::get<Refusal>(outcome)));
}

// Both arrays are kept by hand. An enumerator missing here is left out of the sweep without any
// failure, and the order of the states is also the order of the names expected in the last test.
constexpr State all_states[] = {Idle, Downloading, Verifying, Ready, Starting, Started, Failed, Cancelled};
constexpr Event all_events[] = {Event::Download, Event::Downloaded, Event::Verified, Event::Start,
                                Event::Launched, Event::Fail,       Event::Cancel,   Event::Stopped};

// Every allowed move of the program's own update, and the refusals the owner gets told about.
// Any pair of a state and an event that is not here cannot happen and is refused as out of order.
TEST(SelfInstallTransitions, FollowTheTable) {
    // `to` holds either the next state or the refusal; `why` is only printed when a check fails.
    struct Case {
        const char* why;
        State from;
        Event event;
        Outcome to;
    };
    const std::vector<Case> cases = {
        {"the owner chose Install", Idle, Event::Download, Downloading},
        {"trying again after a failure", Failed, Event::Download, Downloading},
        {"trying again after a cancel", Cancelled, Event::Download, Downloading},
        {"the package is on disk", Downloading, Event::Downloaded, Verifying},
        {"the download failed", Downloading, Event::Fail, Failed},
        {"a cancelled download waits until it has stopped", Downloading, Event::Cancel, Downloading},
        {"the download has stopped", Downloading, Event::Stopped, Cancelled},
        {"both checks hold", Verifying, Event::Verified, Ready},
        {"a check refused the package", Verifying, Event::Fail, Failed},
        {"the owner chose Install now", Ready, Event::Start, Starting},
        {"the installer's process exists", Starting, Event::Launched, Started},
        {"the installer could not be started", Starting, Event::Fail, Failed},

        {"no second download while downloading", Downloading, Event::Download, Refusal::Busy},
        {"no second download while checking", Verifying, Event::Download, Refusal::Busy},
        {"no second download while starting", Starting, Event::Download, Refusal::Busy},
        {"a checked package is not fetched again", Ready, Event::Download, Refusal::AlreadyReady},
        {"nothing more once the installer started", Started, Event::Download, Refusal::AlreadyStarted},
        {"the same package is never started twice", Started, Event::Start, Refusal::AlreadyStarted},
        {"no start while it is started", Starting, Event::Start, Refusal::Busy},
        {"no start before the checks", Verifying, Event::Start, Refusal::Busy},
        {"no start while downloading", Downloading, Event::Start, Refusal::Busy},
        {"no start of nothing", Idle, Event::Start, Refusal::NotReady},
        {"no start of a refused package", Failed, Event::Start, Refusal::NotReady},
        {"no start after a cancel", Cancelled, Event::Start, Refusal::NotReady},
        {"a check is not cancelled", Verifying, Event::Cancel, Refusal::CannotCancelNow},
        {"a start is not cancelled", Starting, Event::Cancel, Refusal::CannotCancelNow},
        {"nothing to cancel at rest", Idle, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once checked", Ready, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once started", Started, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once failed", Failed, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once cancelled", Cancelled, Event::Cancel, Refusal::NothingToCancel},
    };
    // Serves twice: a failed insertion reveals a pair listed twice, and the finished set tells the
    // sweep below which pairs to skip.
    std::set<std::pair<State, Event>> listed;
    for (const Case& c : cases) {
        EXPECT_TRUE(listed.emplace(c.from, c.event).second) << c.why << ": listed twice";
        auto got = next(c.from, c.event);
        // State and Refusal share no common type for the conditional operator, so each branch is
        // wrapped in Outcome.
        const Outcome outcome = got ? Outcome(*got) : Outcome(got.error());
        EXPECT_EQ(text_of(outcome), text_of(c.to)) << c.why;
    }
    // The table lists 31 of the 64 pairs, which leaves 33 here, such as Idle with Verified. All
    // eight states are listed for Download, Start and Cancel, so the rest are events that report
    // progress. This loop must run after the table's, when `listed` is complete.
    for (State from : all_states) {
        for (Event event : all_events) {
            if (listed.contains({from, event})) continue;
            auto got = next(from, event);
            EXPECT_EQ(got ? text_of(*got) : text_of(got.error()), text_of(Refusal::OutOfOrder))
                << state_name(from) << " + event " << static_cast<int>(event);
        }
    }
}

// Compares whole lists, so a renamed state and a changed order in all_states both fail.
TEST(SelfInstallTransitions, StatesHaveThePagesNames) {
    std::vector<std::string> names;
    for (State state : all_states) names.emplace_back(state_name(state));
    EXPECT_EQ(names, (std::vector<std::string>{"idle", "downloading", "verifying", "ready", "starting", "started",
                                               "failed", "cancelled"}));
}

}  // namespace
}  // namespace quorvel::self_install
