/*
 * Decides each move of the update from the state and the event alone. It keeps no state, so the
 * caller has to store what next() returns. The owner's requests go to a helper each, which names
 * the precise reason for a refusal; the reports of the steps are accepted only where they fit and
 * are otherwise OutOfOrder. A successful run passes Downloading, Verifying, Ready, Starting and
 * Started in that order.
 */
#include "self_install/transitions.h"

namespace quorvel::self_install {

bool is_running(State state) {
    return state == State::Downloading || state == State::Verifying || state == State::Starting;
}

namespace {

// Idle, Failed and Cancelled reach the last line, so an attempt that failed or was cancelled can
// be followed by a fresh one.
std::expected<State, Refusal> download(State state) {
    if (is_running(state)) return std::unexpected(Refusal::Busy);
    if (state == State::Ready) return std::unexpected(Refusal::AlreadyReady);
    if (state == State::Started) return std::unexpected(Refusal::AlreadyStarted);
    return State::Downloading;
}

std::expected<State, Refusal> start(State state) {
    if (state == State::Ready) return State::Starting;
    if (is_running(state)) return std::unexpected(Refusal::Busy);
    if (state == State::Started) return std::unexpected(Refusal::AlreadyStarted);
    return std::unexpected(Refusal::NotReady);
}

std::expected<State, Refusal> cancel(State state) {
    // Success only grants permission: the state is unchanged, and Stopped must still follow before
    // it becomes Cancelled.
    if (state == State::Downloading) return State::Downloading;
    if (state == State::Verifying || state == State::Starting) return std::unexpected(Refusal::CannotCancelNow);
    return std::unexpected(Refusal::NothingToCancel);
}

}  // namespace

std::expected<State, Refusal> next(State state, Event event) {
    using enum State;
    switch (event) {
        case Event::Download: return download(state);
        case Event::Start: return start(state);
        case Event::Cancel: return cancel(state);
        case Event::Downloaded:
            if (state == Downloading) return Verifying;
            break;
        case Event::Stopped:
            if (state == Downloading) return Cancelled;
            break;
        case Event::Verified:
            if (state == Verifying) return Ready;
            break;
        case Event::Launched:
            if (state == Starting) return Started;
            break;
        case Event::Fail:
            if (is_running(state)) return Failed;
            break;
    }
    return std::unexpected(Refusal::OutOfOrder);
}

std::string_view state_name(State state) {
    switch (state) {
        case State::Idle: return "idle";
        case State::Downloading: return "downloading";
        case State::Verifying: return "verifying";
        case State::Ready: return "ready";
        case State::Starting: return "starting";
        case State::Started: return "started";
        case State::Failed: return "failed";
        case State::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enum, since the switch covers every enumerator.
    return "idle";
}

}  // namespace quorvel::self_install
