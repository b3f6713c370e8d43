#pragma once
// The background runtime: a small pool for quick tasks, a separate pool for tasks that wait on
// the network, and long-lived monitor threads that can be stopped. Keeping the two pools apart
// means that servers that never answer can hold every network worker without delaying a status
// command, a badge refresh or a disk check. The program itself never stops it before exit;
// tests do.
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
    explicit Runtime(std::size_t workers = 4, std::size_t network_workers = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a quick task (no network, no long wait) on a worker thread. After shutdown() has
    // begun, tasks are dropped, also those queued before it that have not started yet.
    void spawn(std::function<void()> task);
    // The same for a task that may wait on a server, on the network pool.
    void spawn_network(std::function<void()> task);
    // Starts a long-lived loop on its own thread; the stop token is requested at shutdown().
    void spawn_long(std::function<void(std::stop_token)> loop);
    // Requests every long-lived loop to stop and cancels running requests; waits for them and
    // for running tasks to finish. Queued tasks that have not started never run.
    void shutdown();
    // Stop is requested on this token when shutdown() begins, so that a task blocked on a slow
    // server can give up instead of holding the exit back.
    std::stop_token stop_token() const { return stopping_.get_token(); }

    // Sleeps for the duration, waking early when stop is requested. Returns false on stop.
    static bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

private:
    struct Pool;
    void post(Pool& pool, std::function<void()> task);
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<Pool> network_pool_;
    std::mutex mutex_;
    std::vector<std::jthread> loops_;
    bool stopped_ = false;
    std::stop_source stopping_;
};

}  // namespace quorvel
