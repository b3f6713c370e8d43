#include "platform/idle_time.h"

#include <windows.h>

namespace quorvel::platform {

std::uint64_t idle_millis() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) return 0;
    return idle_from_ticks(GetTickCount(), info.dwTime);
}

// Windows tells no moment of the idle time crossing a threshold to an ordinary program (no
// window hook of another process's input is wanted for this), so the monitor polls.
struct IdleWatch::Impl {};

IdleWatch::IdleWatch() = default;
IdleWatch::IdleWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IdleWatch::IdleWatch(IdleWatch&&) noexcept = default;
IdleWatch& IdleWatch::operator=(IdleWatch&&) noexcept = default;
IdleWatch::~IdleWatch() = default;

std::expected<IdleWatch, std::string> watch_idle(std::chrono::milliseconds, std::function<void(bool)>) {
    return std::unexpected(std::string("Windows tells no idle changes; the idle time is polled"));
}

}  // namespace quorvel::platform
