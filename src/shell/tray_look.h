#pragma once
// The tray icon for each look: the program's icon, with a round mark in its lower right corner
// for what needs the owner (grey cross: offline; amber "!": clock or disk; blue arrow up: an
// update waits; green arrow down: a download or an installer is under way).
#include <QIcon>

#include "contract/shell_events.h"

namespace quorvel::shell {

QIcon tray_icon(const QIcon& base, TrayLook look);

// "plain", "offline", "warning", "update", "busy": for the log.
const char* look_name(TrayLook look);

}  // namespace quorvel::shell
