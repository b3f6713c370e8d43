/*
 * Compares the applications of a fixed catalogue with what the distribution server offers, and
 * downloads and starts their installers. A manifest is fetched first in each of these paths that
 * needs the server's version or download address; manifest requests share one gate, which holds
 * them back when the server has asked for a pause. Request settings are built up in layers: a
 * common base, then a deadline or a size limit for the kind of request. Stop tokens are passed
 * down into the requests, so one stop request reaches whichever of them is running. The status
 * list goes to the caller as cards, to the page as JSON and to the log as one line.
 */
#include "apps_manager/apps_manager.h"

#include <charconv>

#include "app_log/app_log.h"
#include "apps_manager/catalogue.h"
#include "apps_manager/installer.h"
#include "apps_manager/manifest.h"
#include "platform/temp_folder.h"
#include "platform/utf8_path.h"
#include "platform/volumes.h"

namespace quorvel::apps_manager {
namespace {

std::string quote_text(std::string_view text) {
    // The JSON string form escapes quotes and control characters, which keeps the line one line.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Values from the server or the descriptor can be of any length; the log keeps their start.
std::string describe_value(const std::optional<std::string>& value) {
    // Clipped before quoting, so the limit counts bytes without the quotes and the closing quote
    // is never cut off. The bare word none stays distinct from a version whose text is "none",
    // which appears in quotes.
    return value ? quote_text(app_log::clip(*value)) : "none";
}

// The label must hold a value: it is dereferenced unchecked, and the callers here test it first.
std::string version_for_card(const AppDef& app, const std::optional<std::string>& label) {
    return app.plain_version ? plain_version(*label) : *label;
}

// An installer that would not fit into the temporary folder is refused as soon as its size is
// announced, and one of unannounced size as soon as it has outgrown the free space. A folder
// whose free space cannot be read gets no limit: writing the file then reports the real fault.
http::Options download_options(const Config& config, std::stop_token stop) {
    // The stop token is moved in at once, so the early returns below still give options that can
    // be cancelled, just without a size limit.
    http::Options options = request_options(config, std::move(stop));
    auto dir = platform::temp_folder();
    if (!dir) return options;
    auto free = platform::free_space_for(*dir);
    if (!free) return options;
    // The callback holds its own copies of folder and free space, since it can run long after this
    // function has returned. The figure is a snapshot from before the download, so the message
    // tells what was free then.
    options.body_limit = http::BodyLimit{*free, [dir = *dir, free = *free](std::uint64_t size) {
                                             return "Not enough free disk space for the installer in " +
                                                    path_to_utf8(dir) + ": it needs " + std::to_string(size) +
                                                    " bytes, " + std::to_string(free) + " are free";
                                         }};
    return options;
}

// The label wins; without one the version number is used as it stands, without the plain_version
// step.
std::optional<std::string> card_version_of(const AppDef& app, const UpdateManifest& manifest) {
    if (manifest.version_label) return version_for_card(app, manifest.version_label);
    return manifest.version_number;
}

// Gives a card in every case and reports no error: what could not be found out is left unset in
// the status.
AppCard status_of(const AppDef& app, const Config& config, std::stop_token stop) {
    AppCard card{std::string(app.id), std::string(app.name), std::string(app.description), {}};
    AppStatus& s = card.status;
    auto executable = find_installed_executable(app);
    // An application that is not installed ends here, before any request, so its card carries no
    // latest version either.
    if (!executable) return card;
    s.installed = true;
    s.installed_version_number = read_installed_value(app, *executable, "versionNumber");
    s.installed_version_label = read_installed_value(app, *executable, "versionLabel");
    // Unlike the latest version, the installed one has no fallback to the number: without a label
    // it stays empty, and then no update is offered below.
    if (s.installed_version_label) s.installed_version = version_for_card(app, s.installed_version_label);

    // A manifest that cannot be had only leaves the latest values unknown.
    auto manifest = fetch_manifest(manifest_url(app, config.distribution_base_url), manifest_options(config, stop));
    if (manifest) {
        s.latest_version_number = manifest->version_number;
        s.latest_version_label = manifest->version_label;
        s.latest_version = card_version_of(app, *manifest);
    }
    // Both sides must be known for a comparison; otherwise the flag keeps its initial value.
    if (s.latest_version && s.installed_version)
        s.update_available = is_update_available(*s.latest_version, *s.installed_version);
    return card;
}

}  // namespace

// The local half of the status: it reads the installed files' values and sends no request, so it
// can be asked again after an installer has run without waiting for the server.
Installed installed_state(const AppDef& app) {
    auto executable = find_installed_executable(app);
    if (!executable) return {};
    // The second member, the version for display, starts empty and is filled below if there is a
    // label.
    Installed installed{true, std::nullopt, read_installed_value(app, *executable, "versionLabel"),
                        read_installed_value(app, *executable, "versionNumber")};
    if (installed.version_label) installed.version = version_for_card(app, installed.version_label);
    return installed;
}

// A manifest that cannot be had is an error here, while one without a download for this system is
// not: the release then carries its version and an empty address, and the caller has to check for
// that.
std::expected<Release, std::string> latest_release(const Config& config, const AppDef& app, std::stop_token stop) {
    auto manifest = fetch_manifest(manifest_url(app, config.distribution_base_url), manifest_options(config, stop));
    if (!manifest) return std::unexpected(manifest.error());
    auto url = download_url_for_os(*manifest);
    return Release{card_version_of(app, *manifest), url ? std::optional<std::string>(*url) : std::nullopt};
}

// Asks for the headers alone, so nothing of the installer is transferred. Every failure gives an
// empty result, without a reason: the size is an extra that callers must be able to do without.
std::optional<std::uint64_t> installer_size(const Config& config, const std::string& url, std::stop_token stop) {
    http::Options options = request_options(config, std::move(stop));
    options.timeout = size_deadline;
    auto client = http::Client::create(options);
    if (!client) return std::nullopt;
    auto head = client->get_head(encode_url_for_request(url));
    // Integer division keeps the whole 2xx class: 204 / 100 is 2, while 304 / 100 is 3 and is
    // turned down.
    if (!head || head->status / 100 != 2) return std::nullopt;
    auto length = head->header("Content-Length");
    if (!length) return std::nullopt;
    std::uint64_t size = 0;
    // The header must be a number from first to last character. "1024" gives 1024; "10, 10" stops
    // at the comma and gives nothing, as do an empty value, a minus sign and a number too large
    // for 64 bits.
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
    if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
    return size;
}

// Checks run from cheap to costly: the id, then for an update the installed program, then the
// manifest, and the installer itself last. Nothing is started here; the caller gets the path and
// decides when to run it.
std::expected<DownloadedInstaller, std::string> download_app_installer(const Config& config, std::string_view id,
                                                                       bool update, std::stop_token stop,
                                                                       const ProgressFn& progress) {
    const AppDef* app = find_app(id);
    if (!app) return std::unexpected("Unknown app id: " + std::string(id));
    // Only an update insists on an installed program; a plain install goes ahead whether or not
    // one is there.
    if (update && !find_installed_executable(*app)) return std::unexpected(std::string("App is not installed."));
    // The token is copied here because it is needed again for the download, where it is moved.
    auto manifest = fetch_manifest(manifest_url(*app, config.distribution_base_url), manifest_options(config, stop));
    if (!manifest) return std::unexpected(manifest.error());
    auto url = download_url_for_os(*manifest);
    if (!url) return std::unexpected(std::string("Manifest missing download URL for this OS"));
    // Keeps the two kinds of download apart by name: an id "demo" gives "demo-update" or
    // "demo-installer" as the fourth argument below.
    const std::string_view suffix = update ? "-update" : "-installer";
    const std::string name = installer_file_name(*url, app->id, suffix);
    auto path = download_installer(*url, app->id, name, std::string(app->id) + std::string(suffix),
                                   download_options(config, std::move(stop)), progress);
    if (!path) return std::unexpected(path.error());
    // The version comes from the same manifest as the address, so it describes the file just
    // downloaded even if the server publishes a newer one meanwhile.
    return DownloadedInstaller{*path, card_version_of(*app, *manifest)};
}

// Separate from the download, so that a caller can do something between the two. The extra CA file
// and the accepted publishers come from the configuration on each call.
std::expected<std::shared_ptr<platform::StartedProgram>, std::string> start_app_installer(
    const Config& config, const std::filesystem::path& installer) {
    return start_installer(installer, config.tls_extra_ca_file, config.installer_publishers);
}

namespace {

// Success means that the installer was started, not that it finished: the handle of the started
// program is dropped here and nobody waits on it. Callers that need to watch it use the two steps
// themselves.
std::expected<void, std::string> install_or_update(const Config& config, std::string_view id, bool update,
                                                   std::stop_token stop, const ProgressFn& progress) {
    auto downloaded = download_app_installer(config, id, update, std::move(stop), progress);
    if (!downloaded) return std::unexpected(downloaded.error());
    auto started = start_app_installer(config, downloaded->path);
    if (!started) return std::unexpected(started.error());
    return {};
}

}  // namespace

// Unknown values are written as null instead of being left out, so every key is present in each
// card. The status keys are in snake_case, unlike the camelCase of the progress payload.
Payload to_json(const AppCard& card) {
    const AppStatus& s = card.status;
    return {
        {"id", card.id},
        {"name", card.name},
        {"description", card.description},
        {"status",
         {
             {"installed", s.installed},
             {"installed_version", or_null(s.installed_version)},
             {"latest_version", or_null(s.latest_version)},
             {"installed_version_number", or_null(s.installed_version_number)},
             {"installed_version_label", or_null(s.installed_version_label)},
             {"latest_version_number", or_null(s.latest_version_number)},
             {"latest_version_label", or_null(s.latest_version_label)},
             {"update_available", s.update_available},
         }},
    };
}

// Starts as an explicit array, so that no cards give [] and not null.
Payload to_json(const std::vector<AppCard>& cards) {
    Payload list = Payload::array();
    for (const AppCard& card : cards) list.push_back(to_json(card));
    return list;
}

// A form for the log, not for parsing. Version values are clipped since they come from outside;
// id, name and description come from the built-in catalogue and are only quoted. No cards give
// "[]".
std::string describe(const std::vector<AppCard>& cards) {
    std::string out = "[";
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const AppCard& c = cards[i];
        const AppStatus& s = c.status;
        if (i > 0) out += ", ";
        out += "AppCard { id: " + quote_text(c.id) + ", name: " + quote_text(c.name) +
               ", description: " + quote_text(c.description) +
               ", status: AppStatus { installed: " + (s.installed ? "true" : "false") +
               ", installed_version: " + describe_value(s.installed_version) +
               ", latest_version: " + describe_value(s.latest_version) +
               ", installed_version_number: " + describe_value(s.installed_version_number) +
               ", installed_version_label: " + describe_value(s.installed_version_label) +
               ", latest_version_number: " + describe_value(s.latest_version_number) +
               ", latest_version_label: " + describe_value(s.latest_version_label) +
               ", update_available: " + (s.update_available ? "true" : "false") + " } }";
    }
    return out + "]";
}

// The common base sets no total deadline and no size limit: an installer may take long as long as
// data keeps coming, which the slow-rate pair watches. Callers add what their request needs.
http::Options request_options(const Config& config, std::stop_token stop) {
    http::Options options;
    options.extra_ca_file = config.tls_extra_ca_file;
    options.slow_rate = slow_rate;
    options.slow_time = slow_time;
    options.cancel = std::move(stop);
    return options;
}

// A manifest is small and someone may be waiting for it, so it gets a total deadline and a fixed
// size limit on top of the base.
http::Options manifest_options(const Config& config, std::stop_token stop) {
    http::Options options = request_options(config, std::move(stop));
    options.timeout = manifest_deadline;
    options.body_limit = http::BodyLimit{manifest_max_bytes, [](std::uint64_t size) {
                                             return "Manifest too large: " + std::to_string(size) + " bytes, at most " +
                                                    std::to_string(manifest_max_bytes) + " are accepted";
                                         }};
    return options;
}

// Works through the catalogue one application after another, so the waiting times for the
// manifests add up. One failed manifest leaves gaps in its own card and does not stop the rest;
// the cards keep the catalogue's order.
std::vector<AppCard> get_apps_with_status(const Config& config, std::stop_token stop) {
    std::vector<AppCard> cards;
    for (const AppDef& app : catalogue()) cards.push_back(status_of(app, config, stop));
    app_log::write(LogLevel::Info, "get_apps_with_status " + describe(cards));
    return cards;
}

std::expected<void, std::string> install_app(const Config& config, std::string_view id, std::stop_token stop,
                                             const ProgressFn& progress) {
    return install_or_update(config, id, false, std::move(stop), progress);
}

std::expected<void, std::string> update_app(const Config& config, std::string_view id, std::stop_token stop,
                                            const ProgressFn& progress) {
    return install_or_update(config, id, true, std::move(stop), progress);
}

// The total is null while the size is unknown, so a reader must not divide by it unchecked to get
// a percentage.
Payload to_json(std::string_view id, const DownloadProgress& progress) {
    return {
        {"id", std::string(id)},
        {"receivedBytes", progress.received},
        {"totalBytes", or_null(progress.total)},
        {"resumedFrom", progress.resumed_from},
        {"bytesPerSecond", progress.bytes_per_second},
        {"done", progress.done},
        {"kept", progress.kept},
    };
}

// One gate for the whole process, built on first use: a pause asked for during one manifest
// request also holds for the next, whichever function here makes it.
server_manners::Gate& manifest_gate() {
    // Only the server's own Retry-After holds these back: the owner asks for most of them by hand.
    // Here rather than beside the fetch, since its line goes to the program's own log.
    static server_manners::Gate gate({}, server_manners::system_clock(), server_manners::system_random(),
                                     log_server_wait);
    return gate;
}

// Handed to the gate above as its callback, so that a pause the server asked for leaves a trace in
// the log.
void log_server_wait(const std::string& origin, const server_manners::Closed& closed) {
    app_log::write(LogLevel::Warn, "Apps: " + origin + " answered " + status_text(closed.status) +
                                       " and asked to be left alone for " + std::to_string(closed.wait.count()) +
                                       " s (Retry-After)");
}

// The form used throughout this code: it adds the shared gate and passes on to the overload that
// takes one. Calling that overload with another gate would bypass a pause already noted here.
std::expected<UpdateManifest, std::string> fetch_manifest(const std::string& url, const http::Options& options) {
    return fetch_manifest(url, options, manifest_gate());
}

}  // namespace quorvel::apps_manager
