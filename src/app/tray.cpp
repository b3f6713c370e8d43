#include "app/tray.h"

#include "app/setup.h"
#include "contract/app_handle.h"

namespace quorvel {

std::vector<TrayMenuItem> tray_menu() { return {{"open", "Open"}, {"", ""}, {"quit", "Quit"}}; }

void on_tray_icon_event(AppHandle& app, TrayIconEvent event) {
    if (event == TrayIconEvent::LeftClickReleased) show_main_window(app);
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
    if (item_id == "open") show_main_window(app);
    else if (item_id == "quit") app.request_exit(0);
}

}  // namespace quorvel
