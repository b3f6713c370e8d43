#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {

// Milliseconds since the Unix epoch; a clock set before 1970 gives 0.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point t);
std::uint64_t now_epoch_millis();

// "YYYY-MM-DD" and "HH:MM:SS" of the instant, in UTC.
struct UtcStamp {
    std::string date;
    std::string time;
};
UtcStamp utc_stamp(std::chrono::system_clock::time_point t);

}  // namespace quorvel
