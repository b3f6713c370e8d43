#pragma once
// When the next connection check is due. The page shown gets the verdict every few seconds, as
// it always has; a window hidden in the tray gets one about a minute apart, since nobody reads
// it there and each check wakes the processor. What the operating system says of a network
// change, and the window coming back into view, cut a long pause short.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quorvel::connection_monitor {

struct Cadence {
    std::chrono::milliseconds shown{5000};
    std::chrono::milliseconds hidden{60'000};
};

// Hidden pauses are spread by up to this share either way, so that the shop's computers, started
// together in the morning, do not all ask the probe's host in the same second.
inline constexpr double hidden_jitter_share = 0.10;

// A network change tells of several property changes in a burst; one check for the burst.
inline constexpr std::chrono::milliseconds network_settle{1000};

// What the waiting monitor knows each time it looks again: whether the window is shown, whether
// the operating system told of a network change since the last check, and how long ago that
// check ended.
struct Moment {
    bool window_shown = false;
    bool network_changed = false;
    std::chrono::milliseconds since_check{0};
};

// The hidden pause moved by `jitter` (from -1 to 1) times hidden_jitter_share.
std::chrono::milliseconds jittered(std::chrono::milliseconds hidden, double jitter);

// How long from now until the next check; zero means at once. The window shown gets the shown
// cadence counted from the last check, so a show right after a check does not add one; a hidden
// window waits its jittered pause; a network change asks at once, once its burst has settled.
std::chrono::milliseconds next_delay(const Moment& moment, const Cadence& cadence, double jitter);

// What wakes the monitor from its pause, told from other threads (the shell's window and network
// events). Like the shell's held page, the window counts as shown until the shell first hides it:
// the page that loads at start-up hears every report.
class Wakes {
public:
    void window_shown(bool shown);
    void network_changed();

    // Pauses until the next check is due by next_delay(); false once stop is requested.
    bool wait_for_next(std::stop_token stop, const Cadence& cadence, std::chrono::steady_clock::time_point checked,
                       double jitter);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool shown_ = true;
    bool network_changed_ = false;
    unsigned generation_ = 0;
};

// A fresh jitter in [-1, 1] for each pause.
double draw_jitter();

}  // namespace quorvel::connection_monitor
