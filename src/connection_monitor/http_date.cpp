/*
 * Turns the text of a Date header into milliseconds since 1970. Each of the three form parsers
 * runs its own Reader over the whole value and fills Fields with raw numbers, checking the shape
 * alone. parse_http_date() tries them in turn and passes the first match to to_epoch_ms(), the one
 * place where ranges, the calendar and the weekday are checked.
 */
#include "connection_monitor/http_date.h"

#include <array>
#include <chrono>

namespace quorvel::connection_monitor {
namespace {

// In both day tables the index is the weekday number, so Sunday has to stay first to agree with
// c_encoding() in to_epoch_ms().
constexpr std::array<std::string_view, 7> short_days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the value; every step either consumes exactly what the grammar asks or fails.
struct Reader {
    std::string_view rest;

    // On failure the cursor stays where it was, which lets one_of() try name after name and
    // asctime_date() probe for a padding space.
    bool literal(std::string_view s) {
        if (!rest.starts_with(s)) return false;
        rest.remove_prefix(s.size());
        return true;
    }
    // Takes exactly count digits, with no sign or space: for a count of 2, "08" gives 8 while "8:"
    // fails and consumes nothing.
    std::optional<int> digits(std::size_t count) {
        if (rest.size() < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = rest[i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        rest.remove_prefix(count);
        return value;
    }
    // Names are case-sensitive in HTTP-dates.
    template <std::size_t N>
    std::optional<int> one_of(const std::array<std::string_view, N>& names) {
        for (std::size_t i = 0; i < N; ++i)
            if (literal(names[i])) return static_cast<int>(i);
        return std::nullopt;
    }
};

struct Fields {
    int weekday = 0;  // 0 = Sunday
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

bool time_of_day(Reader& r, Fields& f) {
    auto h = r.digits(2);
    if (!h || !r.literal(":")) return false;
    auto m = r.digits(2);
    if (!m || !r.literal(":")) return false;
    auto s = r.digits(2);
    if (!s) return false;
    f.hour = *h;
    f.minute = *m;
    f.second = *s;
    return true;
}

std::optional<Fields> imf_fixdate(std::string_view value) {
    Reader r{value};
    Fields f;
    // For a value that begins with "Sunday, " this takes "Sun" and the next literal fails on
    // "day", which leaves the value to rfc850_date().
    auto wd = r.one_of(short_days);
    if (!wd || !r.literal(", ")) return std::nullopt;
    auto day = r.digits(2);
    if (!day || !r.literal(" ")) return std::nullopt;
    auto month = r.one_of(months);
    if (!month || !r.literal(" ")) return std::nullopt;
    auto year = r.digits(4);
    if (!year || !r.literal(" ") || !time_of_day(r, f) || !r.literal(" GMT") || !r.rest.empty()) return std::nullopt;
    f.weekday = *wd;
    f.day = *day;
    // The table counts from 0 and the calendar from 1, so "Nov" at index 10 becomes 11.
    f.month = *month + 1;
    f.year = *year;
    return f;
}

std::optional<Fields> rfc850_date(std::string_view value, int current_year) {
    Reader r{value};
    Fields f;
    auto wd = r.one_of(long_days);
    if (!wd || !r.literal(", ")) return std::nullopt;
    auto day = r.digits(2);
    if (!day || !r.literal("-")) return std::nullopt;
    auto month = r.one_of(months);
    if (!month || !r.literal("-")) return std::nullopt;
    auto yy = r.digits(2);
    if (!yy || !r.literal(" ") || !time_of_day(r, f) || !r.literal(" GMT") || !r.rest.empty()) return std::nullopt;
    // The two digits are first put in the current century: in 2025, 94 gives 2094, which is past
    // 2075 and so becomes 1994, while 30 stays 2030.
    int year = current_year - current_year % 100 + *yy;
    if (year > current_year + 50) year -= 100;
    f.weekday = *wd;
    f.day = *day;
    f.month = *month + 1;
    f.year = year;
    return f;
}

std::optional<Fields> asctime_date(std::string_view value) {
    Reader r{value};
    Fields f;
    auto wd = r.one_of(short_days);
    if (!wd || !r.literal(" ")) return std::nullopt;
    auto month = r.one_of(months);
    if (!month || !r.literal(" ")) return std::nullopt;
    std::optional<int> day;
    // The separating space is already consumed, so a second one means a one-digit day padded to
    // two columns.
    if (r.literal(" ")) {
        day = r.digits(1);
    } else {
        day = r.digits(2);
    }
    if (!day || !r.literal(" ") || !time_of_day(r, f) || !r.literal(" ")) return std::nullopt;
    auto year = r.digits(4);
    if (!year || !r.rest.empty()) return std::nullopt;
    f.weekday = *wd;
    f.day = *day;
    f.month = *month + 1;
    f.year = *year;
    return f;
}

std::optional<std::uint64_t> to_epoch_ms(const Fields& f) {
    using namespace std::chrono;
    year_month_day date{year(f.year), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
    // The year test also keeps the seconds below from going negative, which the unsigned cast
    // would turn into a huge number.
    if (!date.ok() || f.year < 1970) return std::nullopt;
    // 60 is the leap second that the grammar allows.
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    sys_days days{date};
    if (weekday(days).c_encoding() != static_cast<unsigned>(f.weekday)) return std::nullopt;
    // 06 Nov 1994 is day 9075, so 08:49:37 on it gives 9075 * 86400 + 31777 = 784111777 seconds. A
    // second of 60 runs on into the next minute.
    auto seconds = days.time_since_epoch().count() * 86400LL + f.hour * 3600LL + f.minute * 60LL + f.second;
    return static_cast<std::uint64_t>(seconds) * 1000u;
}

}  // namespace

std::optional<std::uint64_t> parse_http_date(std::string_view value, int current_year) {
    std::optional<Fields> fields = imf_fixdate(value);
    if (!fields) fields = rfc850_date(value, current_year);
    if (!fields) fields = asctime_date(value);
    if (!fields) return std::nullopt;
    return to_epoch_ms(*fields);
}

std::optional<std::uint64_t> parse_http_date(std::string_view value) {
    using namespace std::chrono;
    // system_clock counts in UTC, so the year is that of GMT whatever the local time zone.
    year_month_day today{floor<days>(system_clock::now())};
    return parse_http_date(value, static_cast<int>(today.year()));
}

}  // namespace quorvel::connection_monitor
