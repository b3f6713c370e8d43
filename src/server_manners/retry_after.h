#pragma once
// Retry-After (RFC 9110 section 10.2.3): how long a server that answered 429 or 503 asks us to
// stay away, either as whole seconds or as an HTTP-date.
#include <chrono>
#include <optional>
#include <string_view>

#include "server_manners/sources.h"

namespace quorvel::server_manners {

// A server may ask for more, but a shop must not go a day without hearing of an update because of
// one answer; a longer wait is cut to this.
inline constexpr std::chrono::seconds retry_after_cap{24 * 60 * 60};

// The wait the value asks for, seen at now: a date in the past is no wait, anything above the
// cap is the cap. Nothing for a value that is neither form (a sign, a fraction, words), so that
// the caller falls back to its own backoff.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, TimePoint now);

}  // namespace quorvel::server_manners
