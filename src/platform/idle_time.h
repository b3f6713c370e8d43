#pragma once
// How long the user has not touched keyboard or mouse.
#include <cstdint>

namespace quorvel::platform {

// Milliseconds since the last input. Windows: from GetLastInputInfo, 0 when that fails.
// Linux: the X11 MIT-SCREEN-SAVER extension's idle time, 0 without an X display.
std::uint64_t idle_millis();

// Windows' tick counters are 32-bit and wrap after about 49.7 days; the difference taken modulo
// 2^32 stays right across a wrap between the two readings.
constexpr std::uint64_t idle_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks) {
    return static_cast<std::uint32_t>(now_ticks - last_input_ticks);
}

}  // namespace quorvel::platform
