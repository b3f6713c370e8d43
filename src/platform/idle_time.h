#pragma once
// How long the user has not touched keyboard or mouse, and where the windowing system can tell
// it, the moments that time crosses a threshold.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

// Milliseconds since the last input. Windows: from GetLastInputInfo, 0 when that fails.
// Linux: the X11 MIT-SCREEN-SAVER extension's idle time, 0 without an X display.
std::uint64_t idle_millis();

// Windows' tick counters are 32-bit and wrap after about 49.7 days; the difference taken modulo
// 2^32 stays right across a wrap between the two readings.
constexpr std::uint64_t idle_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks) {
    return static_cast<std::uint32_t>(now_ticks - last_input_ticks);
}

// A running watch of the idle time; destroying it stops the watch and waits for its thread.
class IdleWatch {
public:
    struct Impl;
    IdleWatch();  // watches nothing
    explicit IdleWatch(std::unique_ptr<Impl> impl);
    IdleWatch(IdleWatch&&) noexcept;
    IdleWatch& operator=(IdleWatch&&) noexcept;
    ~IdleWatch();

private:
    std::unique_ptr<Impl> impl_;
};

// Calls `on_change(true)` when the idle time reaches `threshold` and `on_change(false)` at the
// first input after that, from a thread of the watch's own that sleeps in between, so that
// nobody has to poll. Linux: alarms on the X server's XSync IDLETIME counter, on a display
// connection of the watch's own. An error (Windows, no X display, a server without the
// counter, Wayland without it) means the caller polls idle_millis() instead.
std::expected<IdleWatch, std::string> watch_idle(std::chrono::milliseconds threshold,
                                                 std::function<void(bool idle)> on_change);

}  // namespace quorvel::platform
