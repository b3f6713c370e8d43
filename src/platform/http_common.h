#pragma once
// What the two implementations of http::Client share (libcurl in http_client.cpp, WinHTTP in
// platform/windows/http_client.cpp): which addresses may be asked for, the texts of a refusal,
// how a head is read into headers and when an announced body is too large. Kept in one place so
// that both refuse the same things with the same words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace quorvel::http::detail {

bool iequals(std::string_view a, std::string_view b);
std::string_view trim_blanks(std::string_view s);

// An absolute https:// address (case and leading blanks aside).
bool is_https(std::string_view url);
// A Location without a scheme stays on the current one (https); anything else must be https.
bool is_https_or_relative(std::string_view location);

std::string refused_scheme(std::string_view url);
std::string refused_redirect(std::string_view from, std::string_view location);
std::string too_many_redirects(long max_redirects);
std::string too_slow(long rate, long seconds);

// One line of a response head that is not the status line: a "Name: value" header, or an
// obsolete folded line that continues the previous header. Blank and malformed lines are skipped.
void add_header_line(std::vector<Header>& headers, std::string_view line);

// The body-limit error for a head whose Content-Length announces more than the limit allows.
std::optional<std::string> announced_over_limit(const Response& head, const BodyLimit& limit);

}  // namespace quorvel::http::detail
