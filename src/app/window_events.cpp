#include "app/window_events.h"

#include "app/open_database.h"
#include "app_log/app_log.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/app_handle.h"
#include "tray_status/tray_status.h"

namespace quorvel {

bool on_window_event(AppHandle& app, Window& window, WindowEvent event) {
    // The user is looking at the window now: if the keyring was locked at start-up, this is when
    // an unlock prompt makes sense.
    if (event == WindowEvent::Shown) retry_database_open(app, "window");
    // The connection verdict is read while the window is seen; hidden, a slower cadence will do.
    if (event == WindowEvent::Shown || event == WindowEvent::Hidden)
        connection_monitor::window_shown(app, event == WindowEvent::Shown);
    if (event != WindowEvent::CloseRequested) return false;
    app_log::write(LogLevel::Info, "Main window close requested -> hiding to tray");
    (void)window.hide();
    tray_status::window_closed(app);
    return true;
}

void on_network_event(AppHandle& app, NetworkEvent event) {
    if (event != NetworkEvent::ReachabilityChanged) return;
    app_log::write(LogLevel::Info, "Network change reported by the system -> connection check");
    connection_monitor::network_changed(app);
}

}  // namespace quorvel
