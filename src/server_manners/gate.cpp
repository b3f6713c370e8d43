/*
 * Keeps, per origin, a failure count and the latest closure, and answers from them whether a
 * request may go out now. Results come in through answered() or unanswered(), pass through
 * record() or failed(), and end in close(), which stores the closure that closed() reads later.
 * The private helpers take no lock: their callers already hold mutex_, which is not recursive.
 */
#include "server_manners/gate.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "server_manners/retry_after.h"

namespace quorvel::server_manners {

std::chrono::seconds backoff_wait(std::chrono::seconds interval, std::chrono::seconds cap, int failures,
                                  double unit_random) {
    if (failures < 1 || interval <= std::chrono::seconds(0)) return std::chrono::seconds(0);
    // Doubling stops at the cap long before 2^62 could overflow.
    std::chrono::seconds wait = interval;
    // With interval 60 s, cap 300 s and 4 failures, wait goes 120, 240, 480 and is cut to 300; a
    // unit_random of 0.5 then takes 75 off, leaving 225.
    for (int i = 1; i < failures && wait < cap; ++i) wait *= 2;
    wait = std::min(wait, cap);
    const double unit = std::clamp(unit_random, 0.0, 1.0);
    const auto half = wait.count() / 2;
    return std::chrono::seconds(wait.count() - static_cast<long long>(std::floor(unit * static_cast<double>(half))));
}

std::string origin_of(std::string_view url) {
    std::string origin(url);
    if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        // Searching starts behind "://" so that its own slashes do not end the origin. Without a
        // path, npos makes substr keep the whole text.
        const auto path = url.find_first_of("/?#", scheme_end + 3);
        origin = std::string(url.substr(0, path));
    }
    std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return std::tolower(c); });
    return origin;
}

std::optional<Closed> Gate::closed(std::string_view url) const {
    std::lock_guard lock(mutex_);
    // find() rather than [], so that merely asking adds no entry.
    auto it = entries_.find(origin_of(url));
    if (it == entries_.end() || !it->second.closed) return std::nullopt;
    Closed closed = *it->second.closed;
    const TimePoint now = clock_();
    // An expired closure keeps its entry and failure count, so the next failure goes on doubling.
    if (closed.until <= now) return std::nullopt;
    // A clock put back by hours must not stretch a wait past the longest one ever asked.
    closed.until = std::min(closed.until, now + std::max(retry_after_cap, policy_.cap));
    return closed;
}

std::optional<Closed> Gate::answered(std::string_view url, int status, std::optional<std::string_view> retry_after) {
    std::optional<Closed> closed;
    {
        std::lock_guard lock(mutex_);
        closed = record(entries_[origin_of(url)], status, retry_after);
    }
    // Called after the lock is released, so a listener may call this gate without deadlock.
    if (closed && on_close_) on_close_(origin_of(url), *closed);
    return closed;
}

std::optional<Closed> Gate::record(Entry& entry, int status, std::optional<std::string_view> retry_after) {
    const TimePoint now = clock_();
    if ((status >= 200 && status <= 299) || status == 304) {
        entry = Entry{};
        return std::nullopt;
    }
    if (status == 429 || status == 503) {
        // A usable Retry-After leaves the failure count as it was.
        if (auto wait = retry_after ? retry_after_wait(*retry_after, now) : std::nullopt)
            return close(entry, {Closed::Reason::RetryAfter, status, *wait, now + *wait});
    }
    if (status == 429 || (status >= 500 && status <= 599)) return failed(entry, status, now);
    return std::nullopt;
}

std::optional<Closed> Gate::unanswered(std::string_view url) {
    std::optional<Closed> closed;
    {
        std::lock_guard lock(mutex_);
        closed = failed(entries_[origin_of(url)], 0, clock_());
    }
    if (closed && on_close_) on_close_(origin_of(url), *closed);
    return closed;
}

std::optional<Closed> Gate::failed(Entry& entry, int status, TimePoint now) {
    // Without backoff, an earlier Retry-After closure stays in force.
    if (!policy_.back_off) return std::nullopt;
    ++entry.failures;
    const auto wait = backoff_wait(policy_.interval, policy_.cap, entry.failures, random_());
    return close(entry, {Closed::Reason::Backoff, status, wait, now + wait});
}

std::optional<Closed> Gate::close(Entry& entry, Closed closed) {
    entry.closed = closed;
    // A zero wait is stored, replacing any longer one, but not reported as a closing.
    if (closed.wait <= std::chrono::seconds(0)) return std::nullopt;
    return closed;
}

}  // namespace quorvel::server_manners
