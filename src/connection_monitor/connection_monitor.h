#pragma once
// Connection monitor: one GET of the probe URL tells whether this computer reaches the internet
// and how far its clock is from the server's Date header, every few seconds while the window is
// shown and about once a minute while it is hidden (cadence.h). The latest result lives in
// ConnectionStore, goes to the page as "connection-status" and answers "get_connection_status".
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connection_monitor/cadence.h"
#include "contract/payload.h"
#include "platform/http_client.h"
#include "util/guarded.h"

namespace quorvel {
class AppHandle;
struct Config;
}  // namespace quorvel

namespace quorvel::connection_monitor {

enum class ConnectionState { Checking, Online, Offline };

std::string_view state_name(ConnectionState state);

struct ConnectionStatus {
    ConnectionState state = ConnectionState::Checking;
    std::optional<std::uint16_t> http_status;
    std::uint64_t check_at_ms = 0;    // just before the request left
    std::uint64_t checked_at_ms = 0;  // when the head arrived or the request failed
    std::optional<std::uint64_t> server_time_ms;
    std::optional<std::uint64_t> drift_ms;  // |check_at_ms - server_time_ms|

    bool operator==(const ConnectionStatus&) const = default;
};

// {"state", "httpStatus", "checkAtMs", "checkedAtMs", "serverTimeMs", "driftMs"}
Payload to_json(const ConnectionStatus& status);

// The latest status, "checking" until the first check ends.
using ConnectionStore = Guarded<ConnectionStatus>;

inline constexpr std::chrono::seconds probe_timeout{10};
inline constexpr long probe_max_redirects = 10;

// The monitor's client: total time-out, redirects, the configured extra CA, and the stop token
// so that stopping the runtime does not wait for a slow server.
std::expected<http::Client, std::string> make_probe_client(const Config& config, std::chrono::milliseconds timeout,
                                                           std::stop_token stop = {});

// The server time of a Date header value: nothing unless it is visible ASCII (tabs allowed),
// a valid HTTP-date and not before 1970.
std::optional<std::uint64_t> server_time_of(std::string_view date_value);

// One check of the probe URL; the response body is never read.
ConnectionStatus check(http::Client& client, const std::string& probe_url);

// Looks up ConnectionStore (start-up registers it first), registers the monitor's Wakes and
// starts the monitor task: a check, the store replaced, "connection-status" emitted, a pause by
// the cadence, for the life of the runtime. The window counts as shown until window_shown says
// otherwise. Returns at once.
void start(AppHandle& app, std::string probe_url, Cadence cadence);

// The shell showed or hid the window: a window shown gets a check at once unless its last one is
// younger than the shown cadence. Nothing happens before start().
void window_shown(AppHandle& app, bool shown);

// The operating system told of a change of connectivity: a check at once.
void network_changed(AppHandle& app);

// The command "get_connection_status": a copy of the stored status.
Payload get_connection_status(AppHandle& app);

}  // namespace quorvel::connection_monitor
