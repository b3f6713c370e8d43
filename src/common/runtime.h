#pragma once
// The background runtime: a small pool for tasks and long-lived monitor threads that can be
// stopped. The program itself never stops it before exit; tests do.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvel {

class Runtime {
public:
    explicit Runtime(std::size_t workers = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the task on a worker thread. After shutdown() tasks are dropped.
    void spawn(std::function<void()> task);
    // Starts a long-lived loop on its own thread; the stop token is requested at shutdown().
    void spawn_long(std::function<void(std::stop_token)> loop);
    // Requests every long-lived loop to stop, waits for them and for queued tasks to finish.
    void shutdown();
    // Stop is requested on this token when shutdown() begins, so that a task blocked on a slow
    // server can give up instead of holding the exit back.
    std::stop_token stop_token() const { return stopping_.get_token(); }

    // Sleeps for the duration, waking early when stop is requested. Returns false on stop.
    static bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
    std::mutex mutex_;
    std::vector<std::jthread> loops_;
    bool stopped_ = false;
    std::stop_source stopping_;
};

}  // namespace quorvel
