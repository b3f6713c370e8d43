#pragma once
// What the program does once the shell is ready (the setup hook), the lifecycle handler, and
// the helper that brings the main window forward.
#include <expected>
#include <functional>
#include <string>

#include "contract/shell_events.h"
#include "idle_monitor/idle_monitor.h"

namespace quorvel {

class AppHandle;

using TrayBuilder = std::function<std::expected<void, std::string>(AppHandle&)>;

// Opens the log, builds the tray, arms the one-shot "frontend-ready" listener, registers the
// shared state objects, starts the background work and arms the program's own database open, in
// that order. The first failing step (log or tray) ends it with that step's text.
std::expected<void, std::string> setup(AppHandle& app, const TrayBuilder& build_tray);

// What walking away starts (a disk check, a self-update check, the badges) and what coming back
// starts (the badges), as the idle monitor's callbacks.
idle_monitor::Transitions idle_transitions();

// Restores, shows and focuses the "main" window; each step's failure is ignored.
void show_main_window(AppHandle& app);

void on_run_event(RunEvent event);

}  // namespace quorvel
