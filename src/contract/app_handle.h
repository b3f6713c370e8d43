#pragma once
// The backend's one way to reach the shell: events, shared state, windows, per-user folders,
// the runtime and the configuration. The shell implements it; unit tests use a recording one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/event_bus.h"
#include "contract/payload.h"
#include "contract/shell_events.h"
#include "contract/state_registry.h"

namespace quorvel {

class Runtime;
struct Config;

inline constexpr std::string_view app_identifier = "com.zelbo-pos.quorvel";
inline constexpr std::string_view product_name = "quorvel";
inline constexpr std::string_view main_window_label = "main";

// A window of the shell. Every operation may fail inside the shell with the shell's text.
class Window {
public:
    virtual ~Window() = default;
    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<void, std::string> unminimize() = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends the event to every window and every backend listener. Backend listeners run on the
    // calling thread, before it returns; windows get it from the event loop's thread. Failures
    // are not reported: no sender of this program acts on them.
    virtual void emit(std::string_view event, const Payload& payload) = 0;
    virtual EventBus& events() = 0;
    virtual StateRegistry& states() = 0;
    // The window with that label, or null.
    virtual Window* window(std::string_view label) = 0;
    // Ends the event loop with the exit code (the run-event handler sees the request first).
    virtual void request_exit(int code) = 0;
    // Puts this menu and tooltip in place of the tray's (the interface language changed). From any
    // thread: the tray changes on the event loop's, in the order of the calls. Nothing happens
    // before the tray exists.
    virtual void set_tray_texts(const TrayTexts& texts) = 0;
    // Shows the notification through the desktop's own service (from any thread). Whether the
    // owner wants notifications at all is the caller's decision.
    virtual void notify(const Notification& notification) = 0;
    virtual Runtime& runtime() = 0;
    virtual const Config& config() const = 0;

    // Roaming data folder + identifier: the program's own log file.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    // Local data folder + identifier: the vault and the database.
    virtual std::expected<std::filesystem::path, std::string> app_local_data_dir() const = 0;
    // app_local_data_dir() + "logs": the shell's log file.
    virtual std::expected<std::filesystem::path, std::string> app_log_dir() const = 0;

    template <class T>
    T& state() {
        return states().get<T>();
    }
};

}  // namespace quorvel
