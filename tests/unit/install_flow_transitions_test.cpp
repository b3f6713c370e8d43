/*
 * Checks the install flow's transition function against a table written out by hand. Each row
 * gives a state, an event and the outcome expected of next, which is either a new state or a
 * refusal. The first test walks the rows and notes each pair it meets, then tries the remaining
 * pairs of the two arrays and expects the out-of-order refusal for them. Outcomes are turned into
 * text before they are compared, so a failure prints something readable. The second test pins the
 * spelling of the state names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "install_flow/transitions.h"

namespace quorvel::install_flow {
namespace {

using enum State;
using Outcome = std::variant<State, Refusal>;

// A refusal becomes "refused " and its enumerator's number, which none of the state names pinned
// below can equal, so a state and a refusal never compare as the same. Callers may pass a bare
// State or Refusal, as either converts to Outcome.
std::string text_of(const Outcome& outcome) {
    if (const State* state = std::get_if<State>(&outcome)) return std::string(state_name(*state));
    return "refused " + std::to_string(static_cast<int>(std::get<Refusal>(outcome)));
}

// Both arrays are kept by hand. An enumerator missing here is left out of the sweep over unlisted
// pairs without any failure, and the order of the states must match the list of names in the last
// test.
constexpr State all_states[] = {Idle, Confirming, Downloading, Verifying, InstallerRunning, Done, Failed, Cancelled};
constexpr Event all_events[] = {Event::Prepare, Event::Start, Event::Downloaded, Event::Started,
                                Event::Ended,   Event::Fail,  Event::Cancel,     Event::Stopped};

// Every allowed move of an operation, and the refusals the owner gets told about. Any pair of a
// state and an event that is not here cannot happen and is refused as out of order.
TEST(InstallFlowTransitions, FollowTheTable) {
    struct Case {
        const char* why;
        State from;
        Event event;
        Outcome to;
    };
    const std::vector<Case> cases = {
        {"the owner is asked first", Idle, Event::Prepare, Confirming},
        {"asked again: a fresh plan", Confirming, Event::Prepare, Confirming},
        {"asked again after an install ended", Done, Event::Prepare, Confirming},
        {"asked again after a failure", Failed, Event::Prepare, Confirming},
        {"asked again after a cancel", Cancelled, Event::Prepare, Confirming},
        {"a start without asking", Idle, Event::Start, Downloading},
        {"the owner agreed", Confirming, Event::Start, Downloading},
        {"once more after an install ended", Done, Event::Start, Downloading},
        {"trying again after a failure", Failed, Event::Start, Downloading},
        {"trying again after a cancel", Cancelled, Event::Start, Downloading},
        {"the installer is on disk", Downloading, Event::Downloaded, Verifying},
        {"the download failed", Downloading, Event::Fail, Failed},
        {"a cancelled download waits until it has stopped", Downloading, Event::Cancel, Downloading},
        {"the download has stopped", Downloading, Event::Stopped, Cancelled},
        {"the signature holds and the installer started", Verifying, Event::Started, InstallerRunning},
        {"the signature does not hold", Verifying, Event::Fail, Failed},
        {"the installer has ended", InstallerRunning, Event::Ended, Done},
        {"the owner said no", Confirming, Event::Cancel, Idle},

        {"no second prepare while downloading", Downloading, Event::Prepare, Refusal::Busy},
        {"no second prepare while verifying", Verifying, Event::Prepare, Refusal::Busy},
        {"no second prepare while the installer runs", InstallerRunning, Event::Prepare, Refusal::Busy},
        {"no second start while downloading", Downloading, Event::Start, Refusal::Busy},
        {"no second start while verifying", Verifying, Event::Start, Refusal::Busy},
        {"no second start while the installer runs", InstallerRunning, Event::Start, Refusal::Busy},
        {"a check in progress is not cancelled", Verifying, Event::Cancel, Refusal::CannotCancelNow},
        {"a running installer is not cancelled from here", InstallerRunning, Event::Cancel, Refusal::CannotCancelNow},
        {"nothing to cancel at rest", Idle, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once done", Done, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once failed", Failed, Event::Cancel, Refusal::NothingToCancel},
        {"nothing to cancel once cancelled", Cancelled, Event::Cancel, Refusal::NothingToCancel},
    };
    // Collects the pairs the table covers: a second insert of the same pair reveals a duplicate
    // row, and the sweep below uses the set to skip what was already judged.
    std::set<std::pair<State, Event>> listed;
    for (const Case& c : cases) {
        EXPECT_TRUE(listed.emplace(c.from, c.event).second) << c.why << ": listed twice";
        auto got = next(c.from, c.event);
        const Outcome outcome = got ? Outcome(*got) : Outcome(got.error());
        EXPECT_EQ(text_of(outcome), text_of(c.to)) << c.why;
    }
    for (State from : all_states) {
        for (Event event : all_events) {
            // Eight states and eight events make 64 pairs. The table lists 30 of them, so 34 must
            // come back as out of order, for example Idle with Downloaded.
            if (listed.contains({from, event})) continue;
            auto got = next(from, event);
            EXPECT_EQ(got ? text_of(*got) : text_of(got.error()), text_of(Refusal::OutOfOrder))
                << state_name(from) << " + event " << static_cast<int>(event);
        }
    }
}

TEST(InstallFlowTransitions, StatesHaveThePagesNames) {
    std::vector<std::string> names;
    // Names are gathered in the order of all_states, so the comparison also ties each name to its
    // own state.
    for (State state : all_states) names.emplace_back(state_name(state));
    EXPECT_EQ(names, (std::vector<std::string>{"idle", "confirming", "downloading", "verifying", "installerRunning",
                                               "done", "failed", "cancelled"}));
}

}  // namespace
}  // namespace quorvel::install_flow
