#pragma once
// Release manifests from the distribution server: decoding, fetching, the download URL for this
// platform, and the decision whether a release is newer than what is installed.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "server_manners/gate.h"

namespace quorvel::apps_manager {

// The managed applications are Windows programs on every system this program runs on.
inline constexpr std::string_view platform_key = "windows";

// The text for a manifest body that is not a valid release manifest.
inline constexpr std::string_view undecodable_body = "error decoding response body";

struct PlatformEntry {
    std::string url;
    std::optional<std::string> signature;  // kept, not used
};

struct UpdateManifest {
    std::optional<std::string> version_number;
    std::optional<std::string> version_label;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::map<std::string, std::string>> urls;
    std::map<std::string, nlohmann::json> other;  // every other top-level key, as it came
};

// One JSON object and nothing after it but white space. A known key with the wrong type, a
// platform entry without "url" and a known key given twice fail; other keys never do.
std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body);

// GET with a fresh client; a non-2xx status fails with
// "Manifest fetch failed: <url> (<code> <reason phrase>)" without reading the body. The request
// carries the validators of the last answer for the URL (manifest_cache()); a 304 is read from
// the body kept with them, so the result is the same as for a full answer.
// A 429 or 503 with a usable Retry-After closes the gate (manifest_gate(), or the one given) for
// the server's origin: until then every fetch fails at once with that answer's text and sends
// nothing (docs/network.md).
std::expected<UpdateManifest, std::string> fetch_manifest(const std::string& url, const http::Options& options);
std::expected<UpdateManifest, std::string> fetch_manifest(const std::string& url, const http::Options& options,
                                                          server_manners::Gate& gate);
// The release manifests' last answers, in memory for the process's life.
http::AnswerCache& manifest_cache();
// When the release manifests' servers may be asked again, for the process's life.
server_manners::Gate& manifest_gate();

// platforms.windows.url, else urls.windows, else a top-level string "windows"; else none.
std::optional<std::string> download_url_for_os(const UpdateManifest& manifest);

// Both unsigned 64-bit integers: numeric comparison. Else both SemVer: precedence with build
// metadata as the last tie-break. Else: whether the texts differ at all.
bool is_update_available(std::string_view latest, std::string_view installed);

// "<code> <reason phrase>", with "<unknown status code>" for codes without a phrase.
std::string status_text(int status);

}  // namespace quorvel::apps_manager
