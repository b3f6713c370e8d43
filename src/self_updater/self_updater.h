#pragma once
// The program's own self-updater: fetches the self-update manifest from the configured endpoint
// and says whether it announces a release newer than the running one. It only reads; the package
// is downloaded and checked by src/self_install/.
//
// The manifest: {"version": semver (required), "notes": text, "pub_date": RFC 3339,
// "platforms": {target: {"url", "signature"}}} or, without "platforms", "url" and "signature"
// at the top, and optionally "rollout": {"fraction": 0 to 1, "start": RFC 3339,
// "duration_hours": more than 0}, which offers the release only to installations whose bucket
// is below the fraction, from start on, the fraction growing to 1 over duration_hours when given
// (docs/releasing.md). Status 204 means no newer release; any other status outside 2xx is a
// failure.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "server_manners/rollout.h"
#include "server_manners/sources.h"

namespace quorvel {
class AppHandle;
struct Config;
}  // namespace quorvel

namespace quorvel::self_updater {

// A self-update manifest is a few hundred bytes; a larger answer is refused unread
// (docs/network.md), so that a broken or hostile server cannot fill the memory at start-up.
inline constexpr std::uint64_t manifest_max_bytes = 1024 * 1024;

struct Settings {
    std::string endpoint;  // "{{current_version}}", "{{target}}" and "{{arch}}" are filled in
    std::string pubkey;
    std::string current_version;
    std::string target;  // the platforms key of this build, "windows-x86_64" or "linux-x86_64"
    std::string arch;
    std::chrono::milliseconds timeout{30000};
    std::optional<std::filesystem::path> extra_ca_file;
    // This installation's place in a staged rollout, in [0, 1) (server_manners/rollout.h), and
    // the clock that says whether a rollout has begun.
    double rollout_bucket = 0.0;
    server_manners::Clock clock = server_manners::system_clock();
};

// The settings of this build and configuration.
Settings default_settings(const Config& config);

// The component as start-up registers it: the settings every self-updater starts from.
struct Component {
    explicit Component(Settings settings) : settings(std::move(settings)) {}
    Settings settings;
};

// Registers the component with the default settings and the installation's kept rollout
// bucket (a fresh one for this run when it cannot be kept, written as a WARN line); a second call
// keeps the first.
void register_component(AppHandle& app);

// An RFC 3339 time with its own offset.
struct PubDate {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_seconds = 0;

    bool operator==(const PubDate&) const = default;
};

std::expected<PubDate, std::string> parse_rfc3339(std::string_view text);
server_manners::TimePoint time_of(const PubDate& date);
// "2025-05-01 9:30:00.0 +02:00:00": hours without padding, the fraction with as few digits as
// represent it (at least one), the offset with seconds.
std::string render_pub_date(const PubDate& date);

struct Release {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // rendered
    std::string download_url;             // written out in full
    std::string target;
    std::string signature;  // the package's minisign signature, as the manifest's field holds it
};

// A 2xx manifest body read against the settings: the release when it is newer than the running
// version and its rollout offers it to this installation now, nothing when not.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Settings& settings);

// One check as the server answered it: what was read, and for the caller that paces its next
// request, the final status (none when no answer came) and the answer's Retry-After.
struct Answer {
    std::expected<std::optional<Release>, std::string> result;
    std::optional<int> status;
    std::optional<std::string> retry_after;
};

class Updater {
public:
    explicit Updater(Settings settings) : settings_(std::move(settings)) {}
    const Settings& settings() const { return settings_; }
    // The endpoint with its placeholders filled in.
    std::string url() const;
    // One request to the endpoint. A stop request abandons it.
    Answer ask(std::stop_token stop = {}) const;
    std::expected<std::optional<Release>, std::string> check(std::stop_token stop = {}) const {
        return ask(std::move(stop)).result;
    }

private:
    Settings settings_;
};

// The self-update manifest's last answer, in memory for the process's life: each check asks
// whether it changed, and a 304 is read from the kept body.
http::AnswerCache& manifest_cache();

// A self-updater with the component's settings; fails when the component is not registered or
// the configuration gives no endpoint.
std::expected<Updater, std::string> updater(AppHandle& app);

}  // namespace quorvel::self_updater
