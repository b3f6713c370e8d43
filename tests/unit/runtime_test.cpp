#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "contract/runtime.h"
#include "platform/http_client.h"
#include "support/https_server.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;

// Generous: a quick task waits only for a free worker, never for a server.
constexpr auto quick_bound = 5s;

TEST(Runtime, QuickTasksRunWhileEveryNetworkWorkerWaitsOnAServer) {
    HttpsServer server;
    server.route("/never", {.hang = true});
    std::atomic<int> ended{0};
    const auto started = std::chrono::steady_clock::now();
    {
        Runtime runtime(2, 3);
        for (int i = 0; i < 6; ++i) {
            runtime.spawn_network([&] {
                http::Options options;
                options.extra_ca_file = server.ca_file();
                options.cancel = runtime.stop_token();
                auto client = http::Client::create(options);
                if (client) (void)client->get(server.url("/never"));
                ++ended;
            });
        }
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (server.count("/never") < 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(server.count("/never"), 3) << "every network worker waits on the server";

        for (int i = 0; i < 4; ++i) {
            // Shared, so that a task that runs only after the wait has given up still finds it.
            auto ran = std::make_shared<std::promise<void>>();
            auto done = ran->get_future();
            runtime.spawn([ran] { ran->set_value(); });
            EXPECT_EQ(done.wait_for(quick_bound), std::future_status::ready) << "quick task " << i;
        }
        // Shutting down cancels the three waiting requests and never starts the three queued.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(server.count("/never"), 3);
}

TEST(Runtime, ShutdownStartsNoTaskQueuedBeforeIt) {
    auto late_task_ran = std::make_shared<std::atomic<bool>>(false);
    Runtime runtime(1, 1);
    for (auto spawn : {&Runtime::spawn, &Runtime::spawn_network}) {
        auto running = std::make_shared<std::promise<void>>();
        auto started = running->get_future();
        (runtime.*spawn)([&runtime, running] {
            running->set_value();
            // Holds its worker until shutdown begins, like a request that is cancelled then.
            while (!runtime.stop_token().stop_requested()) std::this_thread::sleep_for(5ms);
        });
        ASSERT_EQ(started.wait_for(quick_bound), std::future_status::ready);
        (runtime.*spawn)([late_task_ran] { *late_task_ran = true; });
    }
    runtime.shutdown();
    EXPECT_FALSE(late_task_ran->load());
    runtime.spawn([late_task_ran] { *late_task_ran = true; });
    EXPECT_FALSE(late_task_ran->load());
}

}  // namespace
}  // namespace quorvel
