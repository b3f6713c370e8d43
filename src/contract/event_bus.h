#pragma once
// Backend listeners of named events. The shell delivers every event to the page and to this bus.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/payload.h"

namespace quorvel {

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Payload& payload)>;

class EventBus {
public:
    ListenerId listen(std::string event, EventHandler handler);
    // The handler runs at most once and removes itself before it runs.
    ListenerId once(std::string event, EventHandler handler);
    void unlisten(ListenerId id);
    // Calls every handler registered for the event. Handlers may listen or unlisten while
    // being called; they run outside the bus's lock.
    void deliver(std::string_view event, const Payload& payload);
    std::size_t listener_count(std::string_view event) const;

private:
    struct Entry {
        ListenerId id;
        std::string event;
        EventHandler handler;
        bool once;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    ListenerId next_id_ = 1;
};

}  // namespace quorvel
