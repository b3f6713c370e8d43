#include "idle_monitor/idle_monitor.h"

namespace quorvel::idle_monitor {

void start(AppHandle&, std::chrono::seconds, std::chrono::seconds) {}

}  // namespace quorvel::idle_monitor
