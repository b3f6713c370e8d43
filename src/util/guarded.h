#pragma once
// A value that one task writes and others read: each side copies the whole value under the lock
// and does nothing else there, so no caller can hold the lock or see half an update.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quorvel {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    T read() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    void replace(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace quorvel
