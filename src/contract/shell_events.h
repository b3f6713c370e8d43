#pragma once
// What the shell tells the program about its window, its tray icon and its run, and the shape of
// the tray menu it draws. The shell produces these; the handlers in src/app/ decide what they do.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class AppHandle;
class Window;

struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string text;

    bool operator==(const TrayMenuItem&) const = default;
};

// The icon's look at a glance: the program's icon, or it with a mark for what needs the owner.
enum class TrayLook { Plain, Offline, Warning, Update, Busy };

// What the tray shows, in the interface language: the icon's look, the menu and the tooltip.
struct TrayTexts {
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    TrayLook look = TrayLook::Plain;

    bool operator==(const TrayTexts&) const = default;
};

// A message the desktop shows beside the tray; a click on it opens the window on `page` (a route
// of the page) and, with `confirm`, asks there whether to install or update that application.
struct Notification {
    std::string kind;  // what it is about, for the log ("new-version", "low-disk", ...)
    std::string title;
    std::string body;
    std::string page;
    std::optional<std::string> confirm;
    std::string action;  // the click's name where the desktop draws it as a button ("Open")

    bool operator==(const Notification&) const = default;
};

enum class TrayIconEvent { LeftClickReleased, Other };

// Shown and Hidden are the program's own show and hide (the tray, a close); a minimised window
// still counts as shown.
enum class WindowEvent { CloseRequested, Shown, Hidden };

// What the operating system tells of the network, where it tells anything (NetworkManager on
// Linux, the Network List Manager on Windows): the computer's reachability changed.
enum class NetworkEvent { ReachabilityChanged };

enum class RunEvent { ExitRequested, Exit };

// Runs once the shell's window and bridge exist; an error ends the program with its text.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

// Returns true when the shell must cancel the event's default action (the close).
using WindowEventHandler = std::function<bool(AppHandle&, Window&, WindowEvent)>;
using RunEventHandler = std::function<void(RunEvent)>;
using NetworkEventHandler = std::function<void(AppHandle&, NetworkEvent)>;
using TrayMenuHandler = std::function<void(AppHandle&, std::string_view item_id)>;
using TrayIconHandler = std::function<void(AppHandle&, TrayIconEvent)>;
using NotificationClickHandler = std::function<void(AppHandle&, const Notification&)>;

}  // namespace quorvel
