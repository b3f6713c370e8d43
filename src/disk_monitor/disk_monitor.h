#pragma once
// Disk monitor: not built yet. check() does nothing until the monitor is written.
#include <string_view>

namespace quorvel {
class AppHandle;
}

namespace quorvel::disk_monitor {

struct DiskStore {};

void check(AppHandle& app, std::string_view reason);

}  // namespace quorvel::disk_monitor
