#include "app/tray.h"

#include "app/setup.h"
#include "contract/app_handle.h"
#include "install_flow/install_flow.h"
#include "ui_language/catalogue.h"

namespace quorvel {

TrayTexts tray_texts(std::string_view language) {
    const ui_language::Catalogue& catalogue = ui_language::Catalogue::embedded();
    return {
        .menu = {{"open", catalogue.text(language, "tray.open")},
                 {"", ""},
                 {"quit", catalogue.text(language, "tray.quit")}},
        .tooltip = catalogue.text(language, "tray.tooltip"),
    };
}

void on_tray_icon_event(AppHandle& app, TrayIconEvent event) {
    if (event == TrayIconEvent::LeftClickReleased) show_main_window(app);
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
    if (item_id == "open") show_main_window(app);
    else if (item_id == "quit") quit_or_ask(app);
}

void quit_or_ask(AppHandle& app) {
    auto running = install_flow::running(app);
    if (running.empty()) {
        app.request_exit(0);
        return;
    }
    // Quitting would cut a download off or leave an installer unwatched: the page asks the owner,
    // who then quits with "app_quit" or goes on.
    show_main_window(app);
    app.emit(install_flow::quit_requested_event, Payload{{"operations", install_flow::to_json(running)}});
}

}  // namespace quorvel
