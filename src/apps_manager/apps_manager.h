#pragma once
// The apps commands: the status of every catalogue application, and installing or updating one.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps_manager/catalogue.h"
#include "apps_manager/installer.h"
#include "contract/config.h"
#include "contract/payload.h"
#include "platform/http_client.h"
#include "server_manners/gate.h"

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
Payload to_json(const AppCard& card);
Payload to_json(const std::vector<AppCard>& cards);
// Every card with its record name and fields, texts quoted, absent values as "none".
std::string describe(const std::vector<AppCard>& cards);

// Limits of every apps request (docs/network.md). A server must never be able to hold a request
// for good or fill the memory: a release manifest is a few hundred bytes, so one over
// manifest_max_bytes is refused, and a manifest request ends after manifest_deadline whatever
// happens. Downloads have no deadline (a large installer on a slow line must be allowed to
// finish), but any transfer that moves fewer than slow_rate bytes per second for slow_time
// fails, and an installer larger than the free space of the temporary folder is refused.
inline constexpr std::uint64_t manifest_max_bytes = 1024 * 1024;
inline constexpr std::chrono::seconds manifest_deadline{30};
inline constexpr long slow_rate = 1024;
inline constexpr std::chrono::seconds slow_time{30};

// The request settings every apps request uses: the configured extra CA, the slow-transfer
// limit, and the stop token that ends the request when the program shuts down.
http::Options request_options(const Config& config, std::stop_token stop = {});
// The same with the manifest's deadline and size limit.
http::Options manifest_options(const Config& config, std::stop_token stop = {});

// One card per catalogue row, in catalogue order; never fails. Manifests are fetched only for
// installed applications, one after another. Logs the whole result.
std::vector<AppCard> get_apps_with_status(const Config& config, std::stop_token stop = {});

// Manifest, Windows URL, download into the temporary folder, signature, start. "apps_update"
// also requires the application to be installed; neither compares versions. progress hears
// how far the installer's download has come (installer.h).
std::expected<void, std::string> install_app(const Config& config, std::string_view id, std::stop_token stop = {},
                                             const ProgressFn& progress = {});
std::expected<void, std::string> update_app(const Config& config, std::string_view id, std::stop_token stop = {},
                                            const ProgressFn& progress = {});

// What is installed of an application: whether it is there, its version as the card shows it
// (the plain version of its label where the card shows that), and the descriptor's own values,
// which tell two builds apart even where the card's version does not.
struct Installed {
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> version_label;
    std::optional<std::string> version_number;
};
Installed installed_state(const AppDef& app);

// The latest release as the card shows its version, and its installer's address for this OS.
struct Release {
    std::optional<std::string> version;
    std::optional<std::string> installer_url;
};
std::expected<Release, std::string> latest_release(const Config& config, const AppDef& app, std::stop_token stop = {});

// The installer's size as its server announces it (the Content-Length of a 2xx head), asked with
// a short deadline: the size only helps the owner decide, so a slow or silent server gives none.
inline constexpr std::chrono::seconds size_deadline{5};
std::optional<std::uint64_t> installer_size(const Config& config, const std::string& url, std::stop_token stop = {});

// The two halves of install_app / update_app, for a caller that follows each step: the installer
// downloaded (with the version of the release it belongs to), then checked and started.
struct DownloadedInstaller {
    std::filesystem::path path;
    std::optional<std::string> version;
};
std::expected<DownloadedInstaller, std::string> download_app_installer(const Config& config, std::string_view id,
                                                                       bool update, std::stop_token stop = {},
                                                                       const ProgressFn& progress = {});
std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_app_installer(
    const Config& config, const std::filesystem::path& installer);

// The one WARN line of a manifest answer that closed its server's gate (manifest_gate()).
void log_server_wait(const std::string& origin, const server_manners::Closed& closed);

// The event that carries a download's progress to the page, and its payload:
// {"id", "receivedBytes", "totalBytes" (null when the server gives no size), "resumedFrom",
// "bytesPerSecond", "done"}.
inline constexpr std::string_view download_progress_event = "download-progress";
Payload to_json(std::string_view id, const DownloadProgress& progress);

}  // namespace quorvel::apps_manager
