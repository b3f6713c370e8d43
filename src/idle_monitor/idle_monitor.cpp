/*
 * Tells from the idle time whether the user is away. start() puts one long task on the runtime,
 * which runs poll_at_crossings() when a watch could be set up and poll_each_interval() otherwise;
 * both leave the actual work to poll(). The watch's callback only notes a crossing in Crossings
 * and wakes the task. The Tracker belongs to that task alone and needs no lock, while IdleStore
 * holds the latest result for readers outside it.
 */
#include "idle_monitor/idle_monitor.h"

#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "platform/idle_time.h"
#include "util/time_util.h"

namespace quorvel::idle_monitor {
namespace {

// "21.3" in every locale: to_chars never reads it, where printf would write "21,3" once the
// process's locale has a decimal comma.
std::string seconds_one_decimal(std::uint64_t ms) {
    // Room enough for the largest input: 2^64 - 1 ms comes to 17 digits, a point and one decimal.
    char text[48];
    double seconds = static_cast<double>(ms) / 1000.0;
    auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

Sources with_defaults(Sources s) {
    // Must come before idle_ms gets its default, as it asks whether the caller gave one. A second
    // pass changes nothing, so poll() can be handed sources that start() has already filled in.
    if (!s.idle_ms && !s.watch) s.watch = platform::watch_idle;
    if (!s.idle_ms) s.idle_ms = platform::idle_millis;
    if (!s.now_ms) s.now_ms = now_epoch_millis;
    return s;
}

// The crossings the watch has told of and the task has not polled for yet.
struct Crossings {
    std::mutex mutex;
    std::condition_variable_any told;
    std::optional<bool> latest;  // idle (true) or back (false); guarded by mutex
};

void poll_each_interval(AppHandle& app, std::chrono::milliseconds threshold, std::chrono::milliseconds interval,
                        const Transitions& transitions, const Sources& sources, std::stop_token stop) {
    Tracker tracker;
    do {
        poll(app, tracker, threshold, sources, transitions);
    } while (Runtime::sleep_for(stop, interval));
}

// Sleeps until the watch tells of a crossing; the processor is not woken in between.
void poll_at_crossings(AppHandle& app, std::chrono::milliseconds threshold, const Transitions& transitions,
                       const Sources& sources, Crossings& crossings, std::stop_token stop) {
    Tracker tracker;
    // Sets the first verdict; without one, the first crossing would not count as a change.
    poll(app, tracker, threshold, sources, transitions);
    for (;;) {
        bool idle;
        {
            std::unique_lock lock(crossings.mutex);
            if (!crossings.told.wait(lock, stop, [&] { return crossings.latest.has_value(); })) return;
            idle = *crossings.latest;
            // Cleared under the same lock as the read, so a crossing told during the pause or the
            // poll below stays for the next round.
            crossings.latest.reset();
        }
        if (!idle && !Runtime::sleep_for(stop, return_settle)) return;
        poll(app, tracker, threshold, sources, transitions);
    }
}

}  // namespace

Payload to_json(const IdleStatus& s) {
    return {
        {"idleMs", s.idle_ms},
        {"isIdle", s.is_idle},
        {"thresholdMs", s.threshold_ms},
        {"checkedAtMs", s.checked_at_ms},
    };
}

IdleStatus poll(AppHandle& app, Tracker& tracker, std::chrono::milliseconds threshold, const Sources& given,
                const Transitions& transitions) {
    Sources sources = with_defaults(given);
    IdleStore& store = app.state<IdleStore>();
    const std::uint64_t threshold_ms = static_cast<std::uint64_t>(threshold.count());

    IdleStatus status;
    status.idle_ms = sources.idle_ms();
    status.is_idle = status.idle_ms >= threshold_ms;
    status.threshold_ms = threshold_ms;
    const std::uint64_t transition_ms = sources.now_ms();
    status.checked_at_ms = sources.now_ms();

    // Stored before the event goes out, so whoever reads the store on hearing it finds this poll
    // or a later one.
    store.replace(status);
    app.emit("user-idle", to_json(status));

    // An input within the last second is too fresh to count as a return: the verdict is kept,
    // nothing else happens, and the time away stays open.
    bool changed = tracker.previous && *tracker.previous != status.is_idle && status.idle_ms / 1000 != 0;
    if (changed && status.is_idle) {
        tracker.idle_since_ms = transition_ms;
        app_log::write(LogLevel::Info,
                       "Idle monitor: User became idle (is idle for " + seconds_one_decimal(status.idle_ms) + " s)");
        if (transitions.became_idle) transitions.became_idle(app);
    } else if (changed) {
        // Counted from the poll that saw the user idle, not from the last input: seen at 1000000
        // and back at 1090500 gives 90.5 s. It stays 0 when the first poll already found the user
        // idle, as that is no change and sets no start, and when the wall clock was set back,
        // where the unsigned difference would wrap.
        std::uint64_t away_ms = 0;
        if (tracker.idle_since_ms && transition_ms > *tracker.idle_since_ms)
            away_ms = transition_ms - *tracker.idle_since_ms;
        app_log::write(LogLevel::Info,
                       "Idle monitor: User became active (was idle for " + seconds_one_decimal(away_ms) + " s)");
        tracker.idle_since_ms.reset();
        if (transitions.became_active) transitions.became_active(app);
    }
    tracker.previous = status.is_idle;
    return status;
}

void start(AppHandle& app, std::chrono::milliseconds threshold, std::chrono::milliseconds poll_interval,
           Transitions transitions, Sources sources) {
    // A missing store is a start-up order mistake; it stops here, not in the task.
    (void)app.state<IdleStore>();
    app.runtime().spawn_long([&app, threshold, poll_interval, transitions = std::move(transitions),
                              sources = with_defaults(std::move(sources))](std::stop_token stop) {
        auto crossings = std::make_shared<Crossings>();
        std::expected<platform::IdleWatch, std::string> watch = std::unexpected(std::string("no watch given"));
        if (sources.watch)
            watch = sources.watch(threshold, [crossings](bool idle) {
                {
                    // The waiting task checks latest under this mutex, so the wake-up cannot fall
                    // between its check and its sleep.
                    std::lock_guard lock(crossings->mutex);
                    crossings->latest = idle;
                }
                crossings->told.notify_all();
            });
        if (!watch) {
            app_log::write(LogLevel::Info, "Idle time: polled every " + std::to_string(poll_interval.count()) +
                                               " ms (" + watch.error() + ")");
            return poll_each_interval(app, threshold, poll_interval, transitions, sources, stop);
        }
        app_log::write(LogLevel::Info, "Idle time: told by the windowing system at the threshold, not polled");
        // The watch is a local of this task, so it lives until this call returns.
        poll_at_crossings(app, threshold, transitions, sources, *crossings, stop);
    });
}

}  // namespace quorvel::idle_monitor
