#pragma once
// The window-event handler: a close request hides the window to the tray instead; a window that
// has become visible gives a pending database open another attempt.
#include "contract/shell_events.h"

namespace quorvel {

// Returns true when the shell must cancel the event's default action (the close).
bool on_window_event(AppHandle& app, Window& window, WindowEvent event);

}  // namespace quorvel
