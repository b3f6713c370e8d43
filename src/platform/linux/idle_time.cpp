/*
 * Reads the X server's idle time in two independent ways. idle_millis() polls over one shared
 * connection under a mutex and answers 0 when it cannot tell. watch_idle() opens a separate
 * connection, sets two alarms on the server's idle counter and starts a thread that sleeps until
 * one fires, then calls on_change with true or false. The watch's resources sit in a
 * heap-allocated Impl, whose destructor stops the thread before releasing what the thread uses.
 */
#include "platform/idle_time.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>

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

// A result of 0 means either input just now or no answer. A display that cannot be opened is tried
// again on the next call, while a missing extension is remembered and gives 0 from then on.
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

struct IdleWatch::Impl {
    Display* display = nullptr;
    int alarm_event = 0;
    XSyncAlarm became_idle = 0;
    XSyncAlarm became_active = 0;
    int stop_fd = -1;
    // Called on the watch's own thread, so it must not destroy the watch: ~Impl would then join
    // the thread from itself.
    std::function<void(bool)> on_change;
    std::thread thread;

    // Also cleans up a half-built watch: an early return in watch_idle() leaves later members at
    // their defaults, hence the tests. The join comes first because run() uses display and stop_fd
    // until it returns.
    ~Impl() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(stop_fd, &one, sizeof one);
            thread.join();
        }
        if (display) {
            if (became_idle) XSyncDestroyAlarm(display, became_idle);
            if (became_active) XSyncDestroyAlarm(display, became_active);
            XCloseDisplay(display);
        }
        if (stop_fd >= 0) close(stop_fd);
    }

    // Sleeps in poll() on the X connection and the stop descriptor; only an alarm wakes it.
    void run() {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            // Drain Xlib's queue before sleeping: events it has already read off the socket would
            // not make poll() return.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != alarm_event) continue;
                const auto& alarm = reinterpret_cast<const XSyncAlarmNotifyEvent&>(event);
                if (alarm.alarm == became_idle) on_change(true);
                if (alarm.alarm == became_active) on_change(false);
            }
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
        }
    }
};

namespace {

std::expected<XSyncCounter, std::string> idle_counter(Display* display) {
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
    XSyncCounter found = 0;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(counters[i].name, "IDLETIME") == 0) found = counters[i].counter;
    // The counter's id was copied out above, so it outlives the list; the names do not.
    if (counters) XSyncFreeSystemCounterList(counters);
    if (!found) return std::unexpected(std::string("the X server has no IDLETIME counter"));
    return found;
}

// An alarm that stays armed after it fires (a transition test with no delta): crossing upwards
// to `value`, or downwards to `value` or below.
XSyncAlarm make_alarm(Display* display, XSyncCounter counter, std::int64_t value, bool upwards) {
    XSyncAlarmAttributes attributes{};
    attributes.trigger.counter = counter;
    attributes.trigger.value_type = XSyncAbsolute;
    attributes.trigger.test_type = upwards ? XSyncPositiveTransition : XSyncNegativeTransition;
    // The 64-bit value travels as a low unsigned and a high signed half: 5000000000 becomes low
    // 705032704 and high 1.
    XSyncIntsToValue(&attributes.trigger.wait_value, static_cast<unsigned>(value & 0xFFFFFFFF),
                     static_cast<int>(value >> 32));
    XSyncIntToValue(&attributes.delta, 0);
    attributes.events = True;
    // Attributes left out of the mask are ignored. Delta must be in it, since the server's default
    // of 1 would move the wait value after a firing.
    const unsigned long mask =
        XSyncCACounter | XSyncCAValueType | XSyncCATestType | XSyncCAValue | XSyncCADelta | XSyncCAEvents;
    return XSyncCreateAlarm(display, mask, &attributes);
}

}  // namespace

IdleWatch::IdleWatch() = default;
IdleWatch::IdleWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IdleWatch::IdleWatch(IdleWatch&&) noexcept = default;
IdleWatch& IdleWatch::operator=(IdleWatch&&) noexcept = default;
IdleWatch::~IdleWatch() = default;

std::expected<IdleWatch, std::string> watch_idle(std::chrono::milliseconds threshold,
                                                 std::function<void(bool)> on_change) {
    auto impl = std::make_unique<IdleWatch::Impl>();
    impl->on_change = std::move(on_change);
    // A connection of the watch's own: its thread blocks on it, and Xlib is not shared across threads.
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display) return std::unexpected(std::string("no X display"));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(impl->display, &event_base, &error_base) ||
        !XSyncInitialize(impl->display, &major, &minor))
        return std::unexpected(std::string("the X server has no XSync extension"));
    auto counter = idle_counter(impl->display);
    if (!counter) return std::unexpected(counter.error());
    impl->alarm_event = event_base + XSyncAlarmNotify;
    const std::int64_t at = threshold.count();
    impl->became_idle = make_alarm(impl->display, *counter, at, true);
    // One below the idle threshold, so the two alarms split the range without overlap. With 300000
    // ms, reaching 300000 reports idle, and input that drops the counter to 299999 or less reports
    // active.
    impl->became_active = make_alarm(impl->display, *counter, at - 1, false);
    XSync(impl->display, False);
    if (!impl->became_idle || !impl->became_active)
        return std::unexpected(std::string("the X server refused an idle-time alarm"));
    impl->stop_fd = eventfd(0, EFD_CLOEXEC);
    if (impl->stop_fd < 0) return std::unexpected(std::string("eventfd failed: ") + std::strerror(errno));
    // Started last, because run() reads the other members without a lock. The raw pointer stays
    // valid when the IdleWatch is moved: only the unique_ptr changes hands, not the Impl.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return IdleWatch(std::move(impl));
}

}  // namespace quorvel::platform
