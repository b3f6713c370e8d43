#include "server_manners/retry_after.h"

#include <algorithm>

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
    const auto at = TimePoint(std::chrono::milliseconds(*date_ms));
    if (at <= now) return std::chrono::seconds(0);
    return std::min(std::chrono::ceil<std::chrono::seconds>(at - now), retry_after_cap);
}

}  // namespace quorvel::server_manners
