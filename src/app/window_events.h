#pragma once
// The window-event handler: a close request hides the window to the tray instead.
namespace quorvel {

class AppHandle;
class Window;

enum class WindowEvent { CloseRequested, Other };

// Returns true when the shell must cancel the event's default action (the close).
bool on_window_event(AppHandle& app, Window& window, WindowEvent event);

}  // namespace quorvel
