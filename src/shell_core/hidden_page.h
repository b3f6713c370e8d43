#pragma once
// Status events for a page nobody can see. The connection check reports every 5 s while the
// window is shown and about once a minute while it is hidden, the idle monitor at each crossing
// of its threshold (or every 5 s where it must poll), and each report to the page wakes the event
// loop, the web engine's IO thread and the page's renderer. Their
// payloads are snapshots (each one replaces the one before), so while the window is hidden the
// page's copy of such an event waits here, replacing the one of the same name, and the page
// gets the latest of each as the window is shown again. Backend listeners are not affected.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contract/payload.h"

namespace quorvel::page_hold {

struct HeldEvent {
    std::string event;
    Payload payload;
};

// The events whose payload is the whole current state of what they report.
bool is_snapshot(std::string_view event);

// Safe to use from any thread.
class HiddenPage {
public:
    // The page's copy of the event is kept (true) when the window is hidden and the event is a
    // snapshot; the caller sends it to the page otherwise.
    bool hold(std::string_view event, const Payload& payload);
    // The window was hidden.
    void hidden();
    // The window is being shown: holding stops, and the held events come back in the order in
    // which their latest payloads arrived.
    std::vector<HeldEvent> shown();

private:
    std::mutex mutex_;
    bool hidden_ = false;          // guarded by mutex_
    std::vector<HeldEvent> held_;  // guarded by mutex_; one per event name
};

}  // namespace quorvel::page_hold
