#pragma once
// Idle monitor: not built yet. start() does nothing until the monitor is written.
#include <chrono>

namespace quorvel {
class AppHandle;
}

namespace quorvel::idle_monitor {

struct IdleStore {
    explicit IdleStore(std::chrono::seconds threshold) : threshold(threshold) {}
    std::chrono::seconds threshold;
};

void start(AppHandle& app, std::chrono::seconds threshold, std::chrono::seconds poll_interval);

}  // namespace quorvel::idle_monitor
