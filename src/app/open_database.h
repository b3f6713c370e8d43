#pragma once
// When the program opens its database by itself (nothing asks for it, so we choose when): first
// right after the main window has first been shown, on the runtime. Key derivation takes seconds
// and must never hold up the event loop. Every failed attempt is a WARN line. An attempt that
// failed because the keyring was locked or out of reach is tried again when the user comes back
// after being idle or the main window is shown; any other failure stays (the page can still call
// "db_open" itself). Success emits "db-opened" (no payload), so that the page can read what it
// stores; a page that loads later asks "db_is_open".
#include <string_view>

namespace quorvel {

class AppHandle;

inline constexpr std::string_view db_opened_event = "db-opened";

// Arms the one-shot "frontend-ready" listener for the first attempt and the listener for the
// user's return. Register it after the setup hook's own "frontend-ready" listener, which shows the
// window, so that the window comes first.
void open_database_after_first_show(AppHandle& app);

// Starts another attempt if the last one failed for a reason that may pass and none is running;
// otherwise nothing. The reason word goes into the log lines.
void retry_database_open(AppHandle& app, std::string_view reason);

}  // namespace quorvel
