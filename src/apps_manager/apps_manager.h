#pragma once
// The apps commands: the status of every catalogue application, and installing or updating one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/config.h"
#include "common/http_client.h"

namespace quorvel::apps_manager {

struct AppStatus {
    bool installed = false;
    std::optional<std::string> installed_version;  // plain version of the installed label
    std::optional<std::string> latest_version;     // plain version of the latest label, else its number
    std::optional<std::string> installed_version_number;
    std::optional<std::string> installed_version_label;
    std::optional<std::string> latest_version_number;
    std::optional<std::string> latest_version_label;
    bool update_available = false;
};

struct AppCard {
    std::string id;
    std::string name;
    std::string description;
    AppStatus status;
};

// snake_case keys, every key present, absent values null.
nlohmann::json to_json(const AppCard& card);
nlohmann::json to_json(const std::vector<AppCard>& cards);
// Every card with its record name and fields, texts quoted, absent values as "none".
std::string describe(const std::vector<AppCard>& cards);

// A request that has received nothing for this long is given up: apps requests have no time-out
// of their own (a slow download must be allowed to finish), but a server that never answers
// would otherwise hold a worker of the runtime for good.
inline constexpr std::chrono::seconds stall_limit{120};

// The request settings every apps request uses: the configured extra CA, the stall limit, and
// the stop token that ends the request when the program shuts down.
http::Options request_options(const Config& config, std::stop_token stop = {});

// One card per catalogue row, in catalogue order; never fails. Manifests are fetched only for
// installed applications, one after another. Logs the whole result.
std::vector<AppCard> get_apps_with_status(const Config& config, std::stop_token stop = {});

// Manifest, Windows URL, download into the temporary folder, signature, start. "apps_update"
// also requires the application to be installed; neither compares versions.
std::expected<void, std::string> install_app(const Config& config, std::string_view id, std::stop_token stop = {});
std::expected<void, std::string> update_app(const Config& config, std::string_view id, std::stop_token stop = {});

}  // namespace quorvel::apps_manager
