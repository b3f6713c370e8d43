#pragma once
// What the tray offers: its menu, its tooltip and what its clicks and notifications do. The shell
// draws it; src/tray_status/ decides what it shows.
#include <optional>
#include <string>
#include <string_view>

#include "contract/shell_events.h"

namespace quorvel {

// What the tray shows before anything is known (Open, Check for updates, Quit; "checking"), in
// the interface language (a code of src/ui_language/language.h), from the page's catalogue.
TrayTexts tray_texts(std::string_view language);

void on_tray_icon_event(AppHandle& app, TrayIconEvent event);
void on_tray_menu_event(AppHandle& app, std::string_view item_id);
// Opens the window on the notification's page (and its question, if it has one).
void on_notification_clicked(AppHandle& app, const Notification& notification);

// Quits at once when no install or update is downloading, being checked or running its
// installer, and the program's own update is not downloading or being checked; otherwise shows
// the window and emits "quit-requested" {"operations": [records], "selfUpdate": bool}.
void quit_or_ask(AppHandle& app);

// The quit itself, once nothing needs asking or the owner agreed: running downloads stop (their
// parts stay for the next start), the program's own update is installed if the owner chose
// "When I quit", and the program exits.
void quit_now(AppHandle& app);

// Shows the window and emits "open-page" {"path", "confirm"}: the page goes to the path and, with
// an application id in confirm, asks whether to install or update it.
void open_page(AppHandle& app, std::string_view path, std::optional<std::string> confirm = std::nullopt);

inline constexpr std::string_view open_page_event = "open-page";

}  // namespace quorvel
