#pragma once
// What the shell tells the program about its window, its tray icon and its run, and the shape of
// the tray menu it draws. The shell produces these; the handlers in src/app/ decide what they do.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class AppHandle;
class Window;

struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string text;
};

// What the tray shows, in the interface language: the menu and the icon's tooltip.
struct TrayTexts {
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
};

enum class TrayIconEvent { LeftClickReleased, Other };

enum class WindowEvent { CloseRequested, Shown };

enum class RunEvent { ExitRequested, Exit };

// Runs once the shell's window and bridge exist; an error ends the program with its text.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

// Returns true when the shell must cancel the event's default action (the close).
using WindowEventHandler = std::function<bool(AppHandle&, Window&, WindowEvent)>;
using RunEventHandler = std::function<void(RunEvent)>;
using TrayMenuHandler = std::function<void(AppHandle&, std::string_view item_id)>;
using TrayIconHandler = std::function<void(AppHandle&, TrayIconEvent)>;

}  // namespace quorvel
