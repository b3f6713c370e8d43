#include "app/window_events.h"

#include "app_log/app_log.h"
#include "common/app_handle.h"

namespace quorvel {

bool on_window_event(AppHandle&, Window& window, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return false;
    app_log::write("INFO", "Main window close requested -> hiding to tray");
    (void)window.hide();
    return true;
}

}  // namespace quorvel
