#pragma once
// Paces work that an everyday event sets off (the user walking away from the till): at most once
// per interval however often the event comes, and after a random delay, so that shops whose
// owners all leave the till at closing time do not all ask the server in the same second.
#include <chrono>
#include <mutex>
#include <optional>

#include "server_manners/sources.h"

namespace quorvel::server_manners {

class Pacer {
public:
    Pacer(std::chrono::seconds interval, std::chrono::seconds spread, Clock clock, Random random)
        : interval_(interval), spread_(spread), clock_(std::move(clock)), random_(std::move(random)) {}

    // For a run the event asks for: the delay before it starts, from 0 up to (not including) the
    // spread, or nothing when a run started less than the interval ago. A granted claim is that
    // interval's run.
    std::optional<std::chrono::milliseconds> claim();
    // A run that went at once (start-up, the owner's own ask) starts the interval again too.
    void ran();

private:
    std::chrono::seconds interval_;
    std::chrono::seconds spread_;
    Clock clock_;
    Random random_;
    std::mutex mutex_;
    std::optional<TimePoint> last_;
};

}  // namespace quorvel::server_manners
