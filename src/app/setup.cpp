/*
 * Brings the program up once the shell is ready, and holds the small handlers for idle changes,
 * lifecycle events and raising the main window. The order inside setup matters: the log opens
 * first so that later steps can write to its file, the connection and idle stores are managed
 * before their monitors start, and the listener that shows the window is armed before the one that
 * opens the database. A log or tray failure ends start-up with its text; the later steps return
 * nothing to check.
 */
#include "app/setup.h"

#include <chrono>

#include "app/open_database.h"
#include "app_log/app_log.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/app_handle.h"
#include "contract/config.h"
#include "db/db_state.h"
#include "disk_monitor/disk_monitor.h"
#include "idle_monitor/idle_monitor.h"
#include "nav_badges/nav_badges.h"
#include "self_install/self_install.h"
#include "self_updater/self_updater.h"
#include "tray_status/tray_status.h"
#include "update_checker/update_checker.h"

namespace quorvel {

using namespace std::chrono_literals;

void show_main_window(AppHandle& app) {
    Window* window = app.window(main_window_label);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

// The lambdas capture nothing and are handed the app on each call, so the returned object holds no
// reference to it.
idle_monitor::Transitions idle_transitions() {
    return {
        .became_idle =
            [](AppHandle& app) {
                disk_monitor::check(app, "idle");
                update_checker::request_update_check(app, "idle");
                nav_badges::spawn_emit_nav_badges(app, "idle");
            },
        .became_active = [](AppHandle& app) { nav_badges::spawn_emit_nav_badges(app, "active"); },
    };
}

std::expected<void, std::string> setup(AppHandle& app, const TrayBuilder& build_tray) {
    if (auto logged = app_log::init(app); !logged) return logged;
    app_log::write(LogLevel::Info, "App started, setting it up...");

    // An empty builder means a start without a tray; calling an empty std::function would throw.
    if (build_tray) {
        if (auto tray = build_tray(app); !tray) return tray;
    }

    // The listener keeps a reference, so the handle must outlive it.
    app.events().once("frontend-ready", [&app](const nlohmann::json&) { show_main_window(app); });

    app.states().manage<connection_monitor::ConnectionStore>();
    connection_monitor::start(app, app.config().probe_url, {.shown = 5s, .hidden = app.config().probe_interval_hidden});

    // Runs before DiskStore exists; the disk check tolerates that.
    disk_monitor::check(app, "startup");

    // Read once, so that store and monitor get the same threshold.
    const auto idle_threshold = app.config().idle_threshold;
    app.states().manage<idle_monitor::IdleStore>(idle_threshold);
    idle_monitor::start(app, idle_threshold, 5s, idle_transitions());

    self_updater::register_component(app);
    self_install::register_component(app);

    app.states().manage<update_checker::UpdateCheckerState>();
    update_checker::request_update_check(app, "startup");

    app.states().manage<disk_monitor::DiskStore>();

    // Only where the tray's store was started (the program's, not a test's handle without a tray).
    tray_status::start_background_checks(app);

    // The program's own database open, after the window's first show. Only where start-up made
    // the database's slot: a handle without one (a test's) gets no open.
    if (app.states().try_get<db::DbState>()) open_database_after_first_show(app);
    return {};
}

void on_run_event(RunEvent event) {
    switch (event) {
        case RunEvent::ExitRequested: app_log::write(LogLevel::Info, "Exit requested"); break;
        case RunEvent::Exit: app_log::write(LogLevel::Info, "App exiting"); break;
    }
}

}  // namespace quorvel
