#include "disk_monitor/disk_monitor.h"

namespace quorvel::disk_monitor {

void check(AppHandle&, std::string_view) {}

}  // namespace quorvel::disk_monitor
