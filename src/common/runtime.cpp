/*
 * Runs short tasks on an asio pool and long loops on jthreads of their own, with stopped_ and
 * loops_ shared under one mutex until shutdown() ends both kinds of work.
 */
#include "common/runtime.h"

#include <condition_variable>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {

struct Runtime::Pool {
    explicit Pool(std::size_t workers) : pool(workers) {}
    asio::thread_pool pool;
};

Runtime::Runtime(std::size_t workers) : pool_(std::make_unique<Pool>(workers)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
    }
    asio::post(pool_->pool, std::move(task));
}

void Runtime::spawn_long(std::function<void(std::stop_token)> loop) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    loops_.emplace_back(std::move(loop));
}

void Runtime::shutdown() {
    std::vector<std::jthread> loops;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        // The threads are taken out so that they are joined without the mutex held; a loop that
        // calls spawn() while it winds down would otherwise wait for ever.
        loops.swap(loops_);
    }
    stopping_.request_stop();
    // Each loop is told before the first join, so they wind down side by side.
    for (auto& t : loops) t.request_stop();
    loops.clear();  // joins
    pool_->pool.join();
}

bool Runtime::sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so a spurious wake goes back to waiting until the time-out or
    // stop.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace quorvel
