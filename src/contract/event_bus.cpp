/*
 * Keeps the listeners of all events in one vector behind a mutex. Delivery copies the matching
 * handlers under the lock, in order of registration, and calls them once it is released, so a
 * handler can call the bus without deadlock. A handler already copied still runs if it is
 * unlistened meanwhile.
 */
#include "contract/event_bus.h"

#include <algorithm>

namespace quorvel {

ListenerId EventBus::listen(std::string event, EventHandler handler) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    entries_.push_back({id, std::move(event), std::move(handler), false});
    return id;
}

ListenerId EventBus::once(std::string event, EventHandler handler) {
    std::lock_guard lock(mutex_);
    ListenerId id = next_id_++;
    entries_.push_back({id, std::move(event), std::move(handler), true});
    return id;
}

// An unknown or already spent id is ignored.
void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void EventBus::deliver(std::string_view event, const Payload& payload) {
    std::vector<EventHandler> due;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->event != event) {
                ++it;
                continue;
            }
            due.push_back(it->handler);
            // Erasing a one-shot entry under the same lock means two concurrent deliveries cannot
            // both take it.
            it = it->once ? entries_.erase(it) : it + 1;
        }
    }
    for (auto& handler : due) handler(payload);
}

std::size_t EventBus::listener_count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.event == event; }));
}

}  // namespace quorvel
