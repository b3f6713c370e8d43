#pragma once
// What the tray offers: its menu, its tooltip and what its clicks do. The shell draws it.
#include <string_view>

#include "contract/shell_events.h"

namespace quorvel {

// "Open", a separator, "Quit", and the icon's tooltip, in the interface language (a code of
// src/ui_language/language.h), from the page's message catalogue.
TrayTexts tray_texts(std::string_view language);

void on_tray_icon_event(AppHandle& app, TrayIconEvent event);
void on_tray_menu_event(AppHandle& app, std::string_view item_id);

// Quits at once when no install or update is downloading, being checked or running its
// installer; otherwise shows the window and emits "quit-requested" {"operations": [records]}.
void quit_or_ask(AppHandle& app);

}  // namespace quorvel
