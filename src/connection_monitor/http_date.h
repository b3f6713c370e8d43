#pragma once
// The HTTP-date of a Date header, in the three forms that recipients must accept: the
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::connection_monitor {

// Milliseconds since the Unix epoch, or nothing for a value that is not exactly one of the three
// forms, names a day that does not exist, has a weekday that does not match its date, or lies
// before 1970. A two-digit year is read as the year with those digits that is not more than 50
// years after current_year.
std::optional<std::uint64_t> parse_http_date(std::string_view value, int current_year);
std::optional<std::uint64_t> parse_http_date(std::string_view value);

}  // namespace quorvel::connection_monitor
