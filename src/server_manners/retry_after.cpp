#include "server_manners/retry_after.h"

#include <algorithm>
#include <cstdint>

#include "connection_monitor/http_date.h"

namespace quorvel::server_manners {
namespace {

std::string_view trimmed(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// delay-seconds = 1*DIGIT; a long run of digits is a wait beyond any cap, not an overflow.
std::optional<std::chrono::seconds> delay_seconds(std::string_view digits) {
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long seconds = 0;
    for (char c : digits) {
        seconds = seconds * 10 + (c - '0');
        if (seconds > retry_after_cap.count()) return retry_after_cap;
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, TimePoint now) {
    value = trimmed(value);
    if (auto seconds = delay_seconds(value)) return seconds;
    auto date_ms = connection_monitor::parse_http_date(value);
    if (!date_ms) return std::nullopt;
    // Compared in milliseconds: a date in the year 9999 is beyond what the clock's own
    // nanoseconds can hold, and must still be just "more than the cap".
    const auto now_ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (now_ms < 0 || *date_ms <= static_cast<std::uint64_t>(now_ms)) return std::chrono::seconds(0);
    const std::uint64_t ahead_ms = *date_ms - static_cast<std::uint64_t>(now_ms);
    if (ahead_ms > static_cast<std::uint64_t>(retry_after_cap.count()) * 1000) return retry_after_cap;
    return std::chrono::ceil<std::chrono::seconds>(std::chrono::milliseconds(ahead_ms));
}

}  // namespace quorvel::server_manners
