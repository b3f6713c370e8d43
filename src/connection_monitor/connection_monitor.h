#pragma once
// Connection monitor: not built yet. The store type exists so that start-up registers it in
// its place; start() does nothing until the monitor is written.
#include <chrono>
#include <string>

namespace quorvel {
class AppHandle;
}

namespace quorvel::connection_monitor {

struct ConnectionStore {};

void start(AppHandle& app, std::string probe_url, std::chrono::seconds interval);

}  // namespace quorvel::connection_monitor
