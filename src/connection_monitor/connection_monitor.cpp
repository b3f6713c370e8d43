#include "connection_monitor/connection_monitor.h"

namespace quorvel::connection_monitor {

void start(AppHandle&, std::string, std::chrono::seconds) {}

}  // namespace quorvel::connection_monitor
