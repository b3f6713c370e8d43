/*
 * Probes one URL in a loop and publishes each result. start() launches the loop on a runtime
 * thread of its own; there check() makes a status, the store keeps it and the event carries it to
 * listeners. The shell's window and network calls reach the loop through Wakes, which start()
 * registers, and get_connection_status() reads the store without touching the network.
 */
#include "connection_monitor/connection_monitor.h"

#include <mutex>

#include "connection_monitor/cadence.h"
#include "connection_monitor/http_date.h"
#include "contract/app_handle.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "util/time_util.h"

namespace quorvel::connection_monitor {
std::string_view state_name(ConnectionState state) {
    switch (state) {
        case ConnectionState::Checking: return "checking";
        case ConnectionState::Online: return "online";
        case ConnectionState::Offline: return "offline";
    }
    return "offline";
}

Payload to_json(const ConnectionStatus& s) {
    return {
        {"state", state_name(s.state)},   {"httpStatus", or_null(s.http_status)},      {"checkAtMs", s.check_at_ms},
        {"checkedAtMs", s.checked_at_ms}, {"serverTimeMs", or_null(s.server_time_ms)}, {"driftMs", or_null(s.drift_ms)},
    };
}

std::expected<http::Client, std::string> make_probe_client(const Config& config, std::chrono::milliseconds timeout,
                                                           std::stop_token stop) {
    http::Options options;
    options.timeout = timeout;
    options.max_redirects = probe_max_redirects;
    options.extra_ca_file = config.tls_extra_ca_file;
    options.cancel = std::move(stop);
    return http::Client::create(std::move(options));
}

std::optional<std::uint64_t> server_time_of(std::string_view date_value) {
    // A tab passes here, but no date form has room for one, so the parser still turns such a value
    // down.
    for (unsigned char c : date_value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return parse_http_date(date_value);
}

ConnectionStatus check(http::Client& client, const std::string& probe_url) {
    ConnectionStatus status;
    status.check_at_ms = now_epoch_millis();
    auto response = client.get_head(probe_url);
    if (response) {
        status.http_status = static_cast<std::uint16_t>(response->status);
        // Only 200 counts as online: a 204 or a 503 is offline, yet its code stays in http_status,
        // which a failed request leaves empty.
        status.state = response->status == 200 ? ConnectionState::Online : ConnectionState::Offline;
        if (auto date = response->header("Date")) {
            status.server_time_ms = server_time_of(*date);
            if (status.server_time_ms) {
                std::uint64_t a = status.check_at_ms, b = *status.server_time_ms;
                // The values are unsigned, so the smaller is taken from the larger: 5400 and 5000
                // give 400 in either order.
                status.drift_ms = a > b ? a - b : b - a;
            }
        }
    } else {
        status.state = ConnectionState::Offline;
    }
    status.checked_at_ms = now_epoch_millis();
    return status;
}

void start(AppHandle& app, std::string probe_url, Cadence cadence) {
    ConnectionStore& store = app.state<ConnectionStore>();
    app.states().manage<Wakes>();
    Wakes& wakes = app.state<Wakes>();
    // The loop keeps references to app, store and wakes, so these must outlive it, and Wakes has
    // to be registered before this call; url and cadence are the loop's own.
    app.runtime().spawn_long([&app, &store, &wakes, url = std::move(probe_url), cadence](std::stop_token stop) {
        auto client = make_probe_client(app.config(), probe_timeout, stop);
        // Without a client there is nothing to measure; the store keeps "checking".
        if (!client) return;
        do {
            ConnectionStatus status = check(*client, url);
            // A check cut short by stop looks like a failed request; leaving here keeps that false
            // "offline" out of the store and away from the page.
            if (stop.stop_requested()) return;
            // Stored before it is sent, so a listener that asks for the status on hearing the
            // event does not get the previous one.
            store.replace(status);
            app.emit("connection-status", to_json(status));
        } while (wakes.wait_for_next(stop, cadence, std::chrono::steady_clock::now(), draw_jitter()));
    });
}

void window_shown(AppHandle& app, bool shown) {
    if (auto* wakes = app.states().try_get<Wakes>()) wakes->window_shown(shown);
}

void network_changed(AppHandle& app) {
    if (auto* wakes = app.states().try_get<Wakes>()) wakes->network_changed();
}

Payload get_connection_status(AppHandle& app) { return to_json(app.state<ConnectionStore>().read()); }

}  // namespace quorvel::connection_monitor
