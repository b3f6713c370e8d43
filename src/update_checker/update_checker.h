#pragma once
// The self-update check: at start-up and when the user walks away, ask the self-updater
// whether a newer release of the program exists and tell the page once with
// "update-available". One check at a time; after a find, never again in this process.
// The server is asked kindly (src/server_manners/): the walk-away check at most once per
// interval, after a random delay; nothing before a Retry-After it gave has passed; a failed
// check backs off.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/payload.h"
#include "server_manners/gate.h"
#include "server_manners/pacer.h"
#include "util/guarded.h"

namespace quorvel {
class AppHandle;
struct Config;
}  // namespace quorvel

namespace quorvel::update_checker {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string download_url;
    std::string target;

    bool operator==(const UpdateInfo&) const = default;
};

// {"version", "currentVersion", "notes", "pubDate", "downloadUrl", "target"}
Payload to_json(const UpdateInfo& info);

// How often and how kindly the server is asked: the configuration's update_check_interval_s,
// idle_check_spread_s and update_backoff_cap_s. The program always passes those; the bare
// record (zero everywhere) paces nothing, for parts that only need a check to happen.
struct Pacing {
    std::chrono::seconds interval{0};
    std::chrono::seconds spread{0};
    std::chrono::seconds backoff_cap{0};
};
Pacing pacing_of(const Config& config);

struct UpdateCheckerState {
    explicit UpdateCheckerState(Pacing pacing = {}, server_manners::Clock clock = server_manners::system_clock(),
                                server_manners::Random random = server_manners::system_random())
        : gate({.back_off = true, .interval = pacing.interval, .cap = pacing.backoff_cap}, clock, random),
          idle_pacer(pacing.interval, pacing.spread, clock, random) {}

    std::optional<UpdateInfo> latest() const { return latest_update.read(); }

    Guarded<std::optional<UpdateInfo>> latest_update;
    std::atomic<bool> update_found{false};
    std::atomic<bool> check_running{false};
    server_manners::Gate gate;
    server_manners::Pacer idle_pacer;
};

// Starts a check with the reason word as a task of its own unless an update was found already,
// a check is running or the server's gate is closed; returns at once. The reason "idle" is paced:
// at most once per interval, after the random delay. UpdateCheckerState must be registered.
void request_update_check(AppHandle& app, std::string_view reason);

}  // namespace quorvel::update_checker
