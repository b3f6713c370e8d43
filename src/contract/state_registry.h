#pragma once
// The shared state objects of the process, looked up by their type.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace quorvel {

class StateRegistry {
public:
    // Registers a new T built from args. A second registration of the same type is refused
    // (returns false) and leaves the first object in place.
    template <class T, class... Args>
    bool manage(Args&&... args) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)));
        if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
        return inserted;
    }

    // Looking up a type that was never registered is a programming error: the start-up order
    // guarantees every lookup, so a miss means the order was broken and we stop loudly.
    template <class T>
    T& get() {
        if (T* found = try_get<T>()) return *found;
        std::fprintf(stderr, "state not managed for type %s\n", typeid(T).name());
        std::abort();
    }

    template <class T>
    T* try_get() {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace quorvel
