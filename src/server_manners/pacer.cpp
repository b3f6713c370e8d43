#include "server_manners/pacer.h"

#include <algorithm>
#include <cmath>

namespace quorvel::server_manners {

std::optional<std::chrono::milliseconds> Pacer::claim() {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_();
    // A clock put back (now before the last run) must not silence the event for good: only a
    // last run within [now - interval, now] holds it back.
    if (last_ && *last_ <= now && now - *last_ < interval_) return std::nullopt;
    last_ = now;
    const double unit = std::clamp(random_(), 0.0, 1.0);
    const long long spread_ms = std::chrono::duration_cast<std::chrono::milliseconds>(spread_).count();
    const auto delay = static_cast<long long>(std::floor(unit * static_cast<double>(spread_ms)));
    return std::chrono::milliseconds(std::min(delay, std::max(spread_ms - 1, 0LL)));
}

void Pacer::ran() {
    std::lock_guard lock(mutex_);
    last_ = clock_();
}

}  // namespace quorvel::server_manners
