#pragma once
// Idle monitor: how long the user has not touched keyboard or mouse, read when the windowing
// system says the threshold was crossed either way (X11's XSync alarms), or every few seconds
// where it says nothing (Windows, Wayland). Each poll is stored in IdleStore and sent as
// "user-idle". Walking away and coming back are logged and handed to the callbacks the start-up
// code gives it; the monitor does not know what they do.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "contract/payload.h"
#include "platform/idle_time.h"
#include "util/guarded.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::idle_monitor {

struct IdleStatus {
    std::uint64_t idle_ms = 0;
    bool is_idle = false;
    std::uint64_t threshold_ms = 0;
    std::uint64_t checked_at_ms = 0;

    bool operator==(const IdleStatus&) const = default;
};

// {"idleMs", "isIdle", "thresholdMs", "checkedAtMs"}
Payload to_json(const IdleStatus& status);

// The latest poll; before the first one, not idle with the threshold filled in.
class IdleStore : public Guarded<IdleStatus> {
public:
    explicit IdleStore(std::chrono::milliseconds threshold)
        : Guarded(IdleStatus{.threshold_ms = static_cast<std::uint64_t>(threshold.count())}), threshold(threshold) {}

    const std::chrono::milliseconds threshold;
};

using IdleWatcher = std::function<std::expected<platform::IdleWatch, std::string>(std::chrono::milliseconds threshold,
                                                                                  std::function<void(bool idle)>)>;

// Where a poll reads the idle time and the wall clock, and what tells the task when to poll;
// tests script them.
struct Sources {
    std::function<std::uint64_t()> idle_ms;  // default: the platform's idle time
    std::function<std::uint64_t()> now_ms;   // default: milliseconds since the epoch
    // Default: the platform's watch, but only with the platform's idle time (a watch of the
    // display says nothing of a scripted idle time). None or an error: the task polls.
    IdleWatcher watch;
};

// After the first input that ends a time away, the poll waits this long, so that its input is
// old enough to count as a return (see poll()).
inline constexpr std::chrono::milliseconds return_settle{1200};

// What the monitor remembers between polls.
struct Tracker {
    std::optional<bool> previous;  // the last poll's verdict; none before the first poll
    std::optional<std::uint64_t> idle_since_ms;
};

// What a change of verdict starts; either may be empty. Called on the monitor's task, after the
// change has been logged.
struct Transitions {
    std::function<void(AppHandle&)> became_idle;
    std::function<void(AppHandle&)> became_active;
};

// One poll: measure, store, emit "user-idle", then act on a change of verdict.
IdleStatus poll(AppHandle& app, Tracker& tracker, std::chrono::milliseconds threshold, const Sources& sources,
                const Transitions& transitions = {});

// Looks up IdleStore (start-up registers it first) and starts the monitor task for the life of
// the runtime: one poll at once, then one at each crossing the watch tells of, or one per
// interval without a watch. Returns at once.
void start(AppHandle& app, std::chrono::milliseconds threshold, std::chrono::milliseconds poll_interval,
           Transitions transitions, Sources sources = {});

}  // namespace quorvel::idle_monitor
