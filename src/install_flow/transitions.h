#pragma once
// The one state machine of an install or update: every state an application's operation can be
// in, every event that moves it, and which moves are allowed. Nothing here does anything; the
// operations (install_flow.h) follow it.
#include <expected>
#include <string_view>

namespace quorvel::install_flow {

enum class State { Idle, Confirming, Downloading, Verifying, InstallerRunning, Done, Failed, Cancelled };

enum class Event {
    Prepare,     // the owner is asked whether to go ahead
    Start,       // "apps_install" / "apps_update"
    Downloaded,  // the installer is on disk; its signature is checked next
    Started,     // the installer's process exists
    Ended,       // the installer's process has ended
    Fail,        // a step failed
    Cancel,      // "apps_cancel"
    Stopped,     // the download stopped because it was asked to
};

// Why a move is refused; the operations turn it into the owner's words.
enum class Refusal {
    Busy,             // an operation of the app is running
    NothingToCancel,  // nothing is waiting or downloading
    CannotCancelNow,  // the installer is being checked or runs in its own window
    OutOfOrder,       // an event that cannot happen in this state
};

// The state after the event, or why the event is refused in this state. Cancelling a download
// leaves it downloading: it becomes cancelled (Stopped) once the download has really stopped.
std::expected<State, Refusal> next(State state, Event event);

// The names the page reads: "idle", "confirming", "downloading", "verifying",
// "installerRunning", "done", "failed", "cancelled".
std::string_view state_name(State state);

// Downloading, verifying or installerRunning: a second operation must wait, and quitting asks.
bool is_running(State state);

}  // namespace quorvel::install_flow
