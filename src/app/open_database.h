#pragma once
// When the program opens its database by itself (nothing asks for it, so we choose when): once, right
// after the main window has first been shown, on the runtime. Key derivation takes seconds and
// must never hold up the event loop; a failure is logged at WARN and the page can still call
// "db_open" itself.
namespace quorvel {

class AppHandle;

// Arms a one-shot "frontend-ready" listener. Register it after the setup hook's own listener,
// which shows the window, so that the window comes first.
void open_database_after_first_show(AppHandle& app);

}  // namespace quorvel
