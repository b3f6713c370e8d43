#pragma once
// When a server may be asked again. One Gate per kind of request keeps, per origin (scheme, host
// and port), the time before which nothing is sent there: what the server itself asked for with
// Retry-After, else, for a check that failed, a backoff that doubles from the normal interval up
// to a cap with jitter, so that thousands of shops cut off by the same outage do not all come
// back in the same second. A success opens the gate and starts the doubling afresh.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server_manners/sources.h"

namespace quorvel::server_manners {

// The wait after the failures-th failure in a row (1 or more): interval doubled failures - 1
// times, at most cap, then a random part of its second half taken off ("equal jitter": between
// half the wait and all of it), so that shops that failed together spread out but none comes
// back sooner than half the wait. unit_random is in [0, 1).
std::chrono::seconds backoff_wait(std::chrono::seconds interval, std::chrono::seconds cap, int failures,
                                  double unit_random);

struct GatePolicy {
    // Whether failures back off. Off for requests the owner asked for by hand: only the server's
    // own Retry-After holds those back.
    bool back_off = false;
    std::chrono::seconds interval{0};
    std::chrono::seconds cap{0};
};

// Why a gate closed and for how long, for the one log line of the answer that closed it.
struct Closed {
    enum class Reason { RetryAfter, Backoff };
    Reason reason;
    int status = 0;  // of the answer that closed it; 0 when none came
    std::chrono::seconds wait;
    TimePoint until;
};

// "https://host:port" of an absolute URL, lowercase; the whole text when it has no "://".
std::string origin_of(std::string_view url);

// Hears each answer that closes a gate, with the origin it closed, for the answer's one log line.
using OnClose = std::function<void(const std::string& origin, const Closed& closed)>;

class Gate {
public:
    Gate(GatePolicy policy, Clock clock, Random random, OnClose on_close = {})
        : policy_(policy), clock_(std::move(clock)), random_(std::move(random)), on_close_(std::move(on_close)) {}

    // Why and until when url's origin must not be asked, or nothing when it may be asked now.
    std::optional<Closed> closed(std::string_view url) const;

    // What came of a request that reached the server: 2xx and 304 open the gate, 429 and 503
    // close it for their Retry-After, and those without a usable one and every other 5xx count
    // as a failure. Other answers change nothing. Returns how the gate closed, if it did.
    std::optional<Closed> answered(std::string_view url, int status, std::optional<std::string_view> retry_after);
    // A request that got no answer (no connection, a time-out): a failure.
    std::optional<Closed> unanswered(std::string_view url);

private:
    struct Entry {
        int failures = 0;
        std::optional<Closed> closed;
    };
    std::optional<Closed> record(Entry& entry, int status, std::optional<std::string_view> retry_after);
    std::optional<Closed> failed(Entry& entry, int status, TimePoint now);
    static std::optional<Closed> close(Entry& entry, Closed closed);

    GatePolicy policy_;
    Clock clock_;
    Random random_;
    OnClose on_close_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace quorvel::server_manners
