/*
 * Decides when the next connection check runs. next_delay() works the time out from plain values,
 * while Wakes holds the flags that other threads set under its mutex. Each such change also moves
 * generation_, which wakes wait_for_next() to work the delay out anew.
 */
#include "connection_monitor/cadence.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorvel::connection_monitor {

using std::chrono::milliseconds;

milliseconds jittered(milliseconds hidden, double jitter) {
    // With 60000 ms and a jitter of 0.5 the factor is 1.05 and the pause 63000 ms.
    const double factor = 1.0 + hidden_jitter_share * std::clamp(jitter, -1.0, 1.0);
    return milliseconds(std::llround(static_cast<double>(hidden.count()) * factor));
}

milliseconds next_delay(const Moment& moment, const Cadence& cadence, double jitter) {
    milliseconds pause = moment.window_shown ? cadence.shown : jittered(cadence.hidden, jitter);
    // min() leaves a shorter pause alone. For a hidden window, a network change and a check 400 ms
    // ago, the pause is 1000 ms and the delay 600.
    if (moment.network_changed) pause = std::min(pause, network_settle);
    return std::max(milliseconds(0), pause - moment.since_check);
}

void Wakes::window_shown(bool shown) {
    {
        std::lock_guard lock(mutex_);
        shown_ = shown;
        ++generation_;
    }
    changed_.notify_all();
}

void Wakes::network_changed() {
    {
        std::lock_guard lock(mutex_);
        network_changed_ = true;
        ++generation_;
    }
    changed_.notify_all();
}

bool Wakes::wait_for_next(std::stop_token stop, const Cadence& cadence, std::chrono::steady_clock::time_point checked,
                          double jitter) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        const Moment moment{shown_, network_changed_, std::chrono::duration_cast<milliseconds>(now - checked)};
        const milliseconds delay = next_delay(moment, cadence, jitter);
        if (delay <= milliseconds(0)) {
            // The check about to run answers the change; one that comes during it asks again.
            network_changed_ = false;
            return true;
        }
        const unsigned seen = generation_;
        // A change, stop or the deadline leads back to the top of the loop, where the delay is
        // worked out again: with a shown cadence of 5000 ms, a window shown 2 s after a check
        // waits 3 s more.
        changed_.wait_until(lock, stop, now + delay, [&] { return generation_ != seen; });
    }
    return false;
}

double draw_jitter() {
    // One engine per thread, since an engine must not be used by several threads at once without a
    // lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(-1.0, 1.0)(engine);
}

}  // namespace quorvel::connection_monitor
