#pragma once
// Waits for something that background work makes true. The limit only keeps a broken test from
// hanging; no result depends on how fast the machine is.
#include <chrono>
#include <thread>

namespace quorvel::test {

template <class Predicate>
bool eventually(Predicate&& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quorvel::test
