#include "platform/idle_time.h"

#include <windows.h>

namespace quorvel::platform {

std::uint64_t idle_millis() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) return 0;
    return idle_from_ticks(GetTickCount(), info.dwTime);
}

}  // namespace quorvel::platform
