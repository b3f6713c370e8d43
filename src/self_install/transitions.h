#pragma once
// The one state machine of the program's own update: every state it can be in, every event that
// moves it, and which moves are allowed. Nothing here does anything; self_install.h follows it.
//
// The package is checked before anything can run it, and a checked package is started at most
// once: "ready" takes no second download, and "started" takes nothing at all for the rest of the
// run (the installer replaces the program, which then quits).
#include <expected>
#include <string_view>

namespace quorvel::self_install {

enum class State { Idle, Downloading, Verifying, Ready, Starting, Started, Failed, Cancelled };

enum class Event {
    Download,    // the owner chose "Install" on the offer
    Downloaded,  // the package is on disk; it is checked next
    Verified,    // both checks hold
    Start,       // the owner chose "Install now" on the checked package
    Launched,    // the installer's process exists
    Fail,        // a step failed, or a check refused the package
    Cancel,      // the owner stopped the download
    Stopped,     // the download stopped because it was asked to
};

// Why a move is refused; the operation turns it into the owner's words.
enum class Refusal {
    Busy,             // a download, a check or a start is under way
    AlreadyReady,     // the package is checked and waits for "Install now"
    AlreadyStarted,   // the installer was started in this run
    NotReady,         // nothing checked to start
    NothingToCancel,  // nothing is downloading
    CannotCancelNow,  // the package is being checked or started
    OutOfOrder,       // an event that cannot happen in this state
};

// The state after the event, or why the event is refused in this state. Cancelling a download
// leaves it downloading: it becomes cancelled (Stopped) once the download has really stopped.
std::expected<State, Refusal> next(State state, Event event);

// The names the page reads: "idle", "downloading", "verifying", "ready", "starting", "started",
// "failed", "cancelled".
std::string_view state_name(State state);

// Downloading, verifying or starting: a second request waits, and quitting asks.
bool is_running(State state);

}  // namespace quorvel::self_install
