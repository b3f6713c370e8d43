#include "shell_core/hidden_page.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel::page_hold {

bool is_snapshot(std::string_view event) {
    static constexpr std::array<std::string_view, 4> snapshots = {"connection-status", "user-idle", "disk-space",
                                                                  "nav-badges"};
    return std::ranges::find(snapshots, event) != snapshots.end();
}

bool HiddenPage::hold(std::string_view event, const Payload& payload) {
    if (!is_snapshot(event)) return false;
    std::lock_guard lock(mutex_);
    if (!hidden_) return false;
    // The newest payload goes to the end, so the page hears the events in the order their
    // current states arose.
    std::erase_if(held_, [&](const HeldEvent& e) { return e.event == event; });
    held_.push_back({std::string(event), payload});
    return true;
}

void HiddenPage::hidden() {
    std::lock_guard lock(mutex_);
    hidden_ = true;
}

std::vector<HeldEvent> HiddenPage::shown() {
    std::lock_guard lock(mutex_);
    hidden_ = false;
    return std::exchange(held_, {});
}

}  // namespace quorvel::page_hold
