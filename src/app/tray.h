#pragma once
// What the tray offers: its menu and what its clicks do. The shell draws it.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class AppHandle;

struct TrayMenuItem {
    std::string id;    // empty for a separator
    std::string text;
};

// "Open", a separator, "Quit".
std::vector<TrayMenuItem> tray_menu();

enum class TrayIconEvent { LeftClickReleased, Other };

void on_tray_icon_event(AppHandle& app, TrayIconEvent event);
void on_tray_menu_event(AppHandle& app, std::string_view item_id);

}  // namespace quorvel
