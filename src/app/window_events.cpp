#include "app/window_events.h"

#include "app/open_database.h"
#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "tray_status/tray_status.h"

namespace quorvel {

bool on_window_event(AppHandle& app, Window& window, WindowEvent event) {
    // The user is looking at the window now: if the keyring was locked at start-up, this is when
    // an unlock prompt makes sense.
    if (event == WindowEvent::Shown) retry_database_open(app, "window");
    if (event != WindowEvent::CloseRequested) return false;
    app_log::write(LogLevel::Info, "Main window close requested -> hiding to tray");
    (void)window.hide();
    tray_status::window_closed(app);
    return true;
}

}  // namespace quorvel
