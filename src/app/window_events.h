#pragma once
// The window-event handler: a close request hides the window to the tray instead; a window that
// has become visible gives a pending database open another attempt; shown and hidden set the
// connection check's cadence. The network-event handler asks for a connection check at once.
#include "contract/shell_events.h"

namespace quorvel {

// Returns true when the shell must cancel the event's default action (the close).
bool on_window_event(AppHandle& app, Window& window, WindowEvent event);

void on_network_event(AppHandle& app, NetworkEvent event);

}  // namespace quorvel
