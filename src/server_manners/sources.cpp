/*
 * Supplies the system clock and a seeded random generator as callables.
 */
#include "server_manners/sources.h"

#include <memory>
#include <mutex>
#include <random>

namespace quorvel::server_manners {

Clock system_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

Random system_random() {
    struct Source {
        std::mutex mutex;
        std::mt19937_64 engine{std::random_device{}()};
        std::uniform_real_distribution<double> unit{0.0, 1.0};
    };
    // Copies of the returned function share this one engine, so they continue one sequence; the
    // mutex serialises their draws.
    auto source = std::make_shared<Source>();
    return [source] {
        std::lock_guard lock(source->mutex);
        return source->unit(source->engine);
    };
}

}  // namespace quorvel::server_manners
