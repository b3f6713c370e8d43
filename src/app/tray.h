#pragma once
// What the tray offers: its menu and what its clicks do. The shell draws it.
#include <string_view>
#include <vector>

#include "contract/shell_events.h"

namespace quorvel {

// "Open", a separator, "Quit".
std::vector<TrayMenuItem> tray_menu();

void on_tray_icon_event(AppHandle& app, TrayIconEvent event);
void on_tray_menu_event(AppHandle& app, std::string_view item_id);

}  // namespace quorvel
