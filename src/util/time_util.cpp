/*
 * Turns system clock instants into epoch milliseconds and into UTC date and time text, without
 * using the local time zone.
 */
#include "util/time_util.h"

#include <cstdio>

namespace quorvel {

std::uint64_t epoch_millis(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_epoch_millis() { return epoch_millis(std::chrono::system_clock::now()); }

UtcStamp utc_stamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day from going negative: one second
    // before the epoch gives 1969-12-31 and 23:59:59.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<seconds>(t - day)};
    char date[16];
    char time[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return {date, time};
}

}  // namespace quorvel
