// The HTTP-date parser on arbitrary text; the first two bytes choose the current year for the
// two-digit form. An accepted date is a whole second after 1970, and the same instant written as
// an IMF-fixdate parses back to it.
#include <chrono>
#include <cstdio>

#include "connection_monitor/http_date.h"
#include "fuzz_check.h"

namespace {

std::string imf_fixdate(std::uint64_t millis) {
    using namespace std::chrono;
    static constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_seconds t{seconds(static_cast<std::int64_t>(millis / 1000))};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT", day_names[weekday(day).c_encoding()],
                  static_cast<unsigned>(ymd.day()), month_names[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::connection_monitor::parse_http_date;
    if (size < 2) return 0;
    const int current_year = 1970 + (data[0] | data[1] << 8) % 400;
    const std::string_view value = quorvel::fuzz::as_text(data + 2, size - 2);
    auto millis = parse_http_date(value, current_year);
    if (!millis) return 0;
    FUZZ_CHECK(*millis % 1000 == 0, "an HTTP-date with a fraction of a second");
    // The parser reads four-digit years only; a leap second on the last day of 9999 has no
    // IMF-fixdate of its own.
    if (*millis >= 253402300800000u) return 0;
    const std::string fixdate = imf_fixdate(*millis);
    FUZZ_CHECK(parse_http_date(fixdate, current_year) == millis, "the instant as IMF-fixdate parses to another");
    return 0;
}
