/*
 * Runs tasks on two thread pools and loops on threads of their own, and ends them all in one
 * ordered shutdown. The mutex guards the stopped flag and the loop list; the stop source reaches
 * queued tasks through the token each one carries.
 */
#include "contract/runtime.h"

#include <condition_variable>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {

struct Runtime::Pool {
    explicit Pool(std::size_t workers) : pool(workers) {}
    asio::thread_pool pool;
};

Runtime::Runtime(std::size_t workers, std::size_t network_workers)
    : pool_(std::make_unique<Pool>(workers)), network_pool_(std::make_unique<Pool>(network_workers)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::post(Pool& pool, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
    }
    // A task still queued when shutdown begins is skipped rather than started late.
    asio::post(pool.pool, [stop = stopping_.get_token(), task = std::move(task)] {
        if (!stop.stop_requested()) task();
    });
}

void Runtime::spawn(std::function<void()> task) { post(*pool_, std::move(task)); }

void Runtime::spawn_network(std::function<void()> task) { post(*network_pool_, std::move(task)); }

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
        // Set under the lock, so no loop can join the list after the swap, and the destructor's
        // call after an explicit shutdown returns at once.
        stopped_ = true;
        loops.swap(loops_);
    }
    // Requested before any join, so tasks and loops wind down side by side.
    stopping_.request_stop();
    for (auto& t : loops) t.request_stop();
    loops.clear();  // joins
    pool_->pool.stop();
    network_pool_->pool.stop();
    pool_->pool.join();
    network_pool_->pool.join();
}

bool Runtime::sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate stays false, so a spurious wake-up does not end the sleep early.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace quorvel
