#pragma once
// The Qt webview shell: one hidden-at-creation main window hosting the page, the bridge
// between page and backend, the asset origin, single instance and the shell's own log. It
// implements AppHandle and knows nothing about apps, vaults or disks.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contract/app_handle.h"
#include "contract/command.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "contract/shell_events.h"
#include "shell_core/hidden_page.h"

class QMenu;
class QWebChannel;
class QSystemTrayIcon;

namespace quorvel::shell {

class MainWindow;
class Notifier;
class BridgeObject;
class SingleInstance;

// The build-time description of the application.
struct Context {
    QString title;  // the main window's initial title
    QSize size{800, 600};
    Config config;
};

using SecondInstanceHandler = std::function<void(AppHandle&, const QStringList& args, const QString& cwd)>;

class Shell final : public QObject, public AppHandle {
    Q_OBJECT
public:
    explicit Shell(Context context);
    ~Shell() override;

    // --- AppHandle
    void emit(std::string_view event, const Payload& payload) override;
    EventBus& events() override { return bus_; }
    StateRegistry& states() override { return states_; }
    Window* window(std::string_view label) override;
    void request_exit(int code) override;
    void set_tray_texts(const TrayTexts& texts) override;
    void notify(const Notification& notification) override;
    Runtime& runtime() override { return runtime_; }
    const Config& config() const override { return context_.config; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;
    std::expected<std::filesystem::path, std::string> app_log_dir() const override;

    // --- components, in the order start-up registers them
    // Hands the launch to a running instance (and returns false) or becomes the instance (true);
    // an error when another instance runs but cannot be handed the launch.
    std::expected<bool, std::string> claim_single_instance(const QStringList& args, SecondInstanceHandler handler);
    void set_deep_link(std::optional<std::string> url) { deep_link_ = std::move(url); }
    const std::optional<std::string>& deep_link() const { return deep_link_; }
    void attach_shell_log();
    // The interface language the page finds in window.__QUORVEL__.language before its own
    // scripts run; set before run(). Anything but a short lowercase code reaches the page as "en".
    void set_page_language(std::string code) { page_language_ = std::move(code); }
    // Shows the tray icon (the application's window icon) with the menu and tooltip; the handlers
    // get the chosen item's id and the icon's clicks.
    std::expected<void, std::string> build_tray(const TrayTexts& texts, TrayMenuHandler on_menu,
                                                TrayIconHandler on_icon);

    // The configuration the application is built with.
    void set_config(Config config) { context_.config = std::move(config); }
    void set_commands(std::span<const Command> table) { commands_ = table; }
    // What a click on a notification does; set before build_tray.
    void set_notification_click_handler(NotificationClickHandler handler) {
        notification_clicked_ = std::move(handler);
    }
    void set_window_event_handler(WindowEventHandler handler) { window_events_ = std::move(handler); }
    void set_run_event_handler(RunEventHandler handler) { run_events_ = std::move(handler); }
    void set_network_event_handler(NetworkEventHandler handler) { network_events_ = std::move(handler); }

    // Creates the main window hidden, runs the setup hook, then serves events until exit.
    // Returns the exit code; a failing setup hook stops with "Failed to setup app: ".
    int run(const SetupHook& setup);

    // --- used by the bridge
    void handle_page_request(BridgeObject& bridge, const QString& text);

private:
    void broadcast(const std::string& event, const Payload& payload);
    void send_to_page(std::string_view event, const Payload& payload);
    void reply(BridgeObject& bridge, const nlohmann::json& id, const CommandResult& result);
    void watch_exit_signals();
    void watch_network_changes();
    void show_tray_texts(const TrayTexts& texts);

    Context context_;
    EventBus bus_;
    page_hold::HiddenPage hidden_page_;
    StateRegistry states_;
    Runtime runtime_;
    std::span<const Command> commands_;
    WindowEventHandler window_events_;
    RunEventHandler run_events_;
    NetworkEventHandler network_events_;
    std::optional<std::string> deep_link_;
    std::string page_language_ = "en";
    std::unique_ptr<SingleInstance> single_instance_;
    std::unique_ptr<MainWindow> main_window_;
    std::unique_ptr<Window> main_window_handle_;
    QWebChannel* channel_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    TrayMenuHandler tray_menu_handler_;
    NotificationClickHandler notification_clicked_;
    Notifier* notifier_ = nullptr;
    QIcon tray_base_icon_;
    BridgeObject* bridge_ = nullptr;
    bool exiting_ = false;
};

}  // namespace quorvel::shell
