/*
 * Decides moves purely from the arguments: next() handles the events that start or cancel an
 * operation first, then a switch on the state takes the step-by-step progress. Nothing is stored
 * here, so the caller must keep the returned state and pass it to the following call. An
 * undisturbed run of Start, Downloaded, Started, Ended yields Downloading, Verifying,
 * InstallerRunning, Done.
 */
#include "install_flow/transitions.h"

namespace quorvel::install_flow {

bool is_running(State state) {
    return state == State::Downloading || state == State::Verifying || state == State::InstallerRunning;
}

std::expected<State, Refusal> next(State state, Event event) {
    using enum State;
    // A new operation may begin from rest: nothing yet, a question, or the end of the last one.
    if (event == Event::Prepare || event == Event::Start) {
        if (is_running(state)) return std::unexpected(Refusal::Busy);
        return event == Event::Prepare ? Confirming : Downloading;
    }
    if (event == Event::Cancel) {
        if (state == Confirming) return Idle;
        // The state is unchanged, so a Downloaded that arrives before Stopped is still accepted
        // and leads to Verifying.
        if (state == Downloading) return Downloading;
        if (state == Verifying || state == InstallerRunning) return std::unexpected(Refusal::CannotCancelNow);
        return std::unexpected(Refusal::NothingToCancel);
    }
    switch (state) {
        case Downloading:
            if (event == Event::Downloaded) return Verifying;
            if (event == Event::Stopped) return Cancelled;
            if (event == Event::Fail) return Failed;
            break;
        case Verifying:
            if (event == Event::Started) return InstallerRunning;
            if (event == Event::Fail) return Failed;
            break;
        // Fail is refused here as OutOfOrder; Ended gives Done whatever the installer achieved.
        case InstallerRunning:
            if (event == Event::Ended) return Done;
            break;
        // States at rest, and Confirming, accept none of the progress events.
        default: break;
    }
    return std::unexpected(Refusal::OutOfOrder);
}

std::string_view state_name(State state) {
    switch (state) {
        case State::Idle: return "idle";
        case State::Confirming: return "confirming";
        case State::Downloading: return "downloading";
        case State::Verifying: return "verifying";
        case State::InstallerRunning: return "installerRunning";
        case State::Done: return "done";
        case State::Failed: return "failed";
        case State::Cancelled: return "cancelled";
    }
    return "idle";
}

}  // namespace quorvel::install_flow
