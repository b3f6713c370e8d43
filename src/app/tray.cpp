#include "app/tray.h"

#include "app/setup.h"
#include "contract/app_handle.h"
#include "install_flow/install_flow.h"
#include "self_install/self_install.h"
#include "tray_status/tray_status.h"
#include "tray_status/tray_view.h"

namespace quorvel {

TrayTexts tray_texts(std::string_view language) { return tray_status::view_of({}, language); }

void on_tray_icon_event(AppHandle& app, TrayIconEvent event) {
    if (event == TrayIconEvent::LeftClickReleased) show_main_window(app);
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
    if (item_id == "open") show_main_window(app);
    else if (item_id == "quit") quit_or_ask(app);
    else if (item_id == tray_status::check_item) tray_status::check_now(app);
    // The program's own update is told on the start page until it can be installed from there.
    else if (item_id == tray_status::self_update_item) open_page(app, "/start");
    else if (item_id.starts_with(tray_status::update_item_prefix))
        open_page(app, "/apps", std::string(item_id.substr(tray_status::update_item_prefix.size())));
}

void on_notification_clicked(AppHandle& app, const Notification& notification) {
    open_page(app, notification.page, notification.confirm);
}

void open_page(AppHandle& app, std::string_view path, std::optional<std::string> confirm) {
    show_main_window(app);
    app.emit(open_page_event, Payload{{"path", path}, {"confirm", confirm ? Payload(*confirm) : Payload(nullptr)}});
}

void quit_or_ask(AppHandle& app) {
    auto running = install_flow::running(app);
    const bool updating_self = self_install::is_running(self_install::current(app).state);
    if (running.empty() && !updating_self) {
        quit_now(app);
        return;
    }
    // Quitting would cut a download off or leave an installer unwatched: the page asks the owner,
    // who then quits with "app_quit" or goes on.
    show_main_window(app);
    app.emit(install_flow::quit_requested_event,
             Payload{{"operations", install_flow::to_json(running)}, {"selfUpdate", updating_self}});
}

void quit_now(AppHandle& app) {
    install_flow::stop_downloads(app);
    // A failure is logged there and leaves the program as it is; the owner is still quitting.
    (void)self_install::install_at_quit(app);
    app.request_exit(0);
}

}  // namespace quorvel
