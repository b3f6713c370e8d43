#include "platform/idle_time.h"

#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace quorvel::platform {
namespace {

// One connection for the life of the process, opened at the first poll that finds a display.
struct XConnection {
    std::mutex mutex;
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
    bool has_extension = false;
};

XConnection& connection() {
    static XConnection c;
    return c;
}

}  // namespace

std::uint64_t idle_millis() {
    XConnection& c = connection();
    std::lock_guard lock(c.mutex);
    if (!c.display) {
        c.display = XOpenDisplay(nullptr);
        if (!c.display) return 0;
        int event_base = 0, error_base = 0;
        c.has_extension = XScreenSaverQueryExtension(c.display, &event_base, &error_base);
        if (c.has_extension) c.info = XScreenSaverAllocInfo();
    }
    if (!c.has_extension || !c.info) return 0;
    if (!XScreenSaverQueryInfo(c.display, DefaultRootWindow(c.display), c.info)) return 0;
    return c.info->idle;
}

}  // namespace quorvel::platform
