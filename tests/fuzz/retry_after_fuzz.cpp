// A server's Retry-After on arbitrary text, seen at a time the first eight bytes choose. A wait it
// accepts lies between none and the day's cap, and a plain number of seconds within the cap is
// that wait exactly.
#include <algorithm>
#include <cstring>

#include "fuzz_check.h"
#include "server_manners/retry_after.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::server_manners;
    if (size < 8) return 0;
    std::uint64_t seconds = 0;
    std::memcpy(&seconds, data, 8);
    // Any second from 1970 to the year 2255, within what the system clock holds.
    const TimePoint now{std::chrono::seconds(static_cast<std::int64_t>(seconds % 9000000000u))};
    const std::string_view value = quorvel::fuzz::as_text(data + 8, size - 8);
    auto wait = retry_after_wait(value, now);
    if (!wait) return 0;
    FUZZ_CHECK(*wait >= std::chrono::seconds(0) && *wait <= retry_after_cap, "a wait outside none to a day");
    const bool digits_only =
        !value.empty() && value.size() < 6 && std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
    if (digits_only && std::stoll(std::string(value)) <= retry_after_cap.count())
        FUZZ_CHECK(wait->count() == std::stoll(std::string(value)), "delay-seconds read as another wait");
    return 0;
}
