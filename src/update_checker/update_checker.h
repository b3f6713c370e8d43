#pragma once
// The self-update check: at start-up and each time the user walks away, ask the self-updater
// whether a newer release of the program exists and tell the page once with
// "update-available". One check at a time; after a find, never again in this process.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/payload.h"
#include "util/guarded.h"

namespace quorvel {
class AppHandle;
}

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

struct UpdateCheckerState {
    std::optional<UpdateInfo> latest() const { return latest_update.read(); }

    Guarded<std::optional<UpdateInfo>> latest_update;
    std::atomic<bool> update_found{false};
    std::atomic<bool> check_running{false};
};

// Starts a check with the reason word as a task of its own unless an update was found already
// or a check is running; returns at once. UpdateCheckerState must be registered.
void request_update_check(AppHandle& app, std::string_view reason);

}  // namespace quorvel::update_checker
