#pragma once
// The tray's knowledge: what the monitors, the apps checks, the self-update check and the install
// flow last said, kept in one store. Every change that alters what the tray shows puts the new
// look, tooltip and menu in place; the changes worth a word become notifications, unless the
// owner turned them off.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apps_manager/apps_manager.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::tray_status {

// Registers the store in the interface language, reads the notification memory from the local
// data folder and starts listening. Call once, before the monitors start.
void start(AppHandle& app, std::string_view language);

// The interface language changed: the tray speaks it and later notifications are written in it.
void set_language(AppHandle& app, std::string_view code);

// What an apps check that began at `began` found (the page's or the program's own): the waiting
// updates, and a notification for each version not told before. An application whose install or
// update moved after `began` keeps what the tray knew: the check read it before that move.
void apps_checked(AppHandle& app, const std::vector<apps_manager::AppCard>& cards,
                  std::chrono::steady_clock::time_point began);

// The program's own apps checks, for the tray and its notifications while nobody opens the apps
// view: the first after the configured interval or five minutes, whichever is sooner, then every
// interval, until the runtime stops.
void start_background_checks(AppHandle& app);

// The tray's "Check for updates": the apps and the program's own release are checked on the
// network pool, and the result is told as a notification even when notifications are off
// (the owner asked).
void check_now(AppHandle& app);

// The window went to the tray: the first time ever, the owner is told that the program goes on.
void window_closed(AppHandle& app);

bool notifications_enabled(AppHandle& app);
// Stored in the local data folder; the error text says what failed.
std::expected<void, std::string> set_notifications_enabled(AppHandle& app, bool enabled);

}  // namespace quorvel::tray_status
