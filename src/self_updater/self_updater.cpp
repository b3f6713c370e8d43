/*
 * Asks the update server for its manifest and turns the answer into a release to offer, nothing,
 * or an error text. register_component stores the settings once, updater() copies them into an
 * Updater, and ask() sends the request and hands the body to read_manifest. That function checks
 * the whole manifest first and only then compares versions and applies the rollout. The cache
 * behind manifest_cache() is shared by all Updaters, so an answer kept by one check serves the
 * next. Errors travel as std::expected texts, each naming the part that was wrong.
 */
#include "self_updater/self_updater.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/config.h"
#include "platform/http_client.h"
#include "util/semver.h"

namespace quorvel::self_updater {
namespace {

using nlohmann::json;

// Joined with build_arch by a hyphen in default_settings; the result must match a key under the
// manifest's "platforms" exactly. Any system other than Windows counts as "linux".
constexpr std::string_view build_os =
#if defined(_WIN32)
    "windows";
#else
    "linux";
#endif

constexpr std::string_view build_arch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
        "i686";
#else
        "unknown";
#endif

// The search resumes after the inserted text, so a value that contains the placeholder itself is
// not replaced again and the loop ends. `what` must not be empty: an empty string is found at
// every position and the loop would never finish.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
    return text;
}

// A cursor that reads fixed-width digits and literal characters.
struct Reader {
    std::string_view rest;
    // Takes exactly n digits, or leaves the cursor where it was and gives nothing, so "7:" fails
    // for n = 2. The callers ask for at most 4, which keeps the sum far inside an int.
    std::optional<int> digits(std::size_t n) {
        if (rest.size() < n) return std::nullopt;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
            v = v * 10 + (rest[i] - '0');
        }
        rest.remove_prefix(n);
        return v;
    }
    bool one_of(std::string_view chars) {
        if (rest.empty() || chars.find(rest.front()) == std::string_view::npos) return false;
        rest.remove_prefix(1);
        return true;
    }
};

std::expected<std::string, std::string> string_field(const json& object, const char* key, std::string_view where) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(std::string(where) + " has no \"" + key + "\"");
    if (!it->is_string()) return std::unexpected(std::string(where) + "'s \"" + key + "\" is not a string");
    return it->get<std::string>();
}

// A missing key and an explicit null both count as "not given"; only a value of another type is an
// error. The outer expected carries that error, the inner optional the absence.
std::expected<std::optional<std::string>, std::string> optional_string(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected("the update manifest's \"" + std::string(key) + "\" is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<double>, std::string> optional_number(const json& object, const char* key,
                                                                  std::string_view where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<double>();
    if (!it->is_number()) return std::unexpected(std::string(where) + "'s \"" + key + "\" is not a number");
    return std::optional<double>(it->get<double>());
}

// A rollout that cannot be read fails the check: offering the release to everyone would be the
// very thing the publisher staged it to avoid.
std::expected<std::optional<server_manners::Rollout>, std::string> read_rollout(const json& manifest) {
    // No rollout at all is not an error: the empty optional goes on to server_manners::offered.
    // Once the object is there, "fraction" and "start" are required and only "duration_hours" may
    // be left out.
    auto it = manifest.find("rollout");
    if (it == manifest.end() || it->is_null()) return std::optional<server_manners::Rollout>();
    const std::string_view where = "the update manifest's rollout";
    if (!it->is_object()) return std::unexpected(std::string(where) + " is not an object");
    server_manners::Rollout rollout;
    auto fraction = optional_number(*it, "fraction", where);
    if (!fraction) return std::unexpected(fraction.error());
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too. Both ends are accepted.
    if (!*fraction || !(**fraction >= 0.0 && **fraction <= 1.0))
        return std::unexpected(std::string(where) + " needs a \"fraction\" from 0 to 1");
    rollout.fraction = **fraction;
    auto start = optional_string(*it, "start");
    if (!start) return std::unexpected(start.error());
    if (!*start) return std::unexpected(std::string(where) + " has no \"start\"");
    auto parsed = parse_rfc3339(**start);
    if (!parsed) return std::unexpected(std::string(where) + "'s start " + parsed.error());
    rollout.start = time_of(*parsed);
    auto hours = optional_number(*it, "duration_hours", where);
    if (!hours) return std::unexpected(hours.error());
    if (*hours) {
        if (!(**hours > 0.0 && **hours <= 24.0 * 365))
            return std::unexpected(std::string(where) + "'s \"duration_hours\" must be more than 0 and at most 8760");
        // The range check above keeps the cast within bounds: 8760 hours are 31536000 seconds.
        // Part seconds are cut off; 1.5 hours give 5400.
        rollout.growth = std::chrono::seconds(static_cast<long long>(**hours * 3600.0));
    }
    return std::optional<server_manners::Rollout>(rollout);
}

}  // namespace

// Timeout, clock and rollout bucket keep the defaults of Settings here; register_component fills
// in the bucket afterwards.
Settings default_settings(const Config& config) {
    Settings s;
    s.endpoint = config.updater_endpoint;
    s.pubkey = config.updater_pubkey;
    s.current_version = QUORVEL_VERSION;
    s.target = std::string(build_os) + "-" + std::string(build_arch);
    s.arch = build_arch;
    s.extra_ca_file = config.tls_extra_ca_file;
    return s;
}

void register_component(AppHandle& app) {
    if (app.states().try_get<Component>()) return;
    Settings settings = default_settings(app.config());
    const auto random = server_manners::system_random();
    auto folder = app.app_local_data_dir();
    std::error_code ignored;
    if (folder) std::filesystem::create_directories(*folder, ignored);  // the program's own; a failure shows below
    // A missing folder is turned into the same kind of error as a bucket that could not be kept,
    // so the one branch below handles both.
    auto bucket = folder ? server_manners::stable_bucket(*folder / server_manners::bucket_file_name, random)
                         : std::expected<double, std::string>(std::unexpected(folder.error()));
    if (!bucket) {
        // A bucket for this run only: the shop may be offered a staged release a little sooner or
        // later than it would be, which is better than always first or never.
        app_log::write(LogLevel::Warn, "Updater: the rollout bucket is not kept: " + app_log::clip(bucket.error()));
        bucket = random();
    }
    // Must happen before the settings are handed over, because updater() copies them from the
    // component as they stand there.
    settings.rollout_bucket = *bucket;
    app.states().manage<Component>(std::move(settings));
}

// Reads strictly from left to right and checks the ranges of date and time only at the end.
// "2025-05-01T09:30:00.5+02:00" gives hour 9, nanosecond 500000000 and offset_seconds 7200. The
// time stays local to its offset; time_of does the conversion.
std::expected<PubDate, std::string> parse_rfc3339(std::string_view text) {
    auto invalid = [&] { return std::unexpected("\"" + std::string(text) + "\" is not an RFC 3339 date and time"); };
    Reader r{text};
    PubDate d;
    auto year = r.digits(4);
    if (!year || !r.one_of("-")) return invalid();
    auto month = r.digits(2);
    if (!month || !r.one_of("-")) return invalid();
    auto day = r.digits(2);
    if (!day || !r.one_of("Tt")) return invalid();
    auto hour = r.digits(2);
    if (!hour || !r.one_of(":")) return invalid();
    auto minute = r.digits(2);
    if (!minute || !r.one_of(":")) return invalid();
    auto second = r.digits(2);
    if (!second) return invalid();
    if (r.one_of(".")) {
        std::size_t n = 0;
        std::uint32_t nanos = 0;
        while (!r.rest.empty() && r.rest.front() >= '0' && r.rest.front() <= '9') {
            // Digits beyond nanoseconds cannot be kept; they are read and dropped.
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.rest.front() - '0');
            ++n;
            r.rest.remove_prefix(1);
        }
        // A dot with no digit after it is refused.
        if (n == 0) return invalid();
        // Scales a short fraction up to nanoseconds: ".25" leaves n = 2 and nanos = 25, and seven
        // multiplications make it 250000000. With nine digits or more the loop does not run.
        for (std::size_t i = n; i < 9; ++i) nanos *= 10;
        d.nanosecond = nanos;
    }
    if (r.one_of("Zz")) {
        d.offset_seconds = 0;
    } else {
        // The sign has to be looked at before one_of consumes it.
        bool negative = !r.rest.empty() && r.rest.front() == '-';
        if (!r.one_of("+-")) return invalid();
        auto oh = r.digits(2);
        if (!oh || !r.one_of(":")) return invalid();
        auto om = r.digits(2);
        if (!om || *oh > 23 || *om > 59) return invalid();
        d.offset_seconds = (negative ? -1 : 1) * (*oh * 3600 + *om * 60);
    }
    // Anything left over, even a space, makes the whole text invalid.
    if (!r.rest.empty()) return invalid();
    using namespace std::chrono;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() knows the length of each month, so 30 February is refused here. A second of 60 is
    // refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return invalid();
    d.year = *year;
    d.month = *month;
    d.day = *day;
    d.hour = *hour;
    d.minute = *minute;
    d.second = *second;
    return d;
}

// Subtracts the offset to reach UTC: 09:30 at +02:00 becomes 07:30. The date must be a real one,
// as parse_rfc3339 guarantees for its results.
server_manners::TimePoint time_of(const PubDate& d) {
    using namespace std::chrono;
    const sys_days day{year_month_day{year(d.year), month(static_cast<unsigned>(d.month)),
                                      std::chrono::day(static_cast<unsigned>(d.day))}};
    const auto at = day + hours(d.hour) + minutes(d.minute) + seconds(d.second) - seconds(d.offset_seconds);
    // The clock's tick may be coarser than a nanosecond, so the fraction is converted separately
    // and cut to whole ticks.
    return time_point_cast<system_clock::duration>(at +
                                                   duration_cast<system_clock::duration>(nanoseconds(d.nanosecond)));
}

std::string render_pub_date(const PubDate& d) {
    char fraction[16];
    // Padding to nine digits keeps the leading zeros that give the fraction its value: 5000000
    // becomes "005000000" and, with the trailing zeros removed, "005". Zero ends as "0" because
    // the last digit is never removed.
    std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(d.nanosecond));
    std::string digits = fraction;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The sign is printed on its own, so the divisions below work on a positive number: -19800 is
    // written as -05:30:00.
    int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, digits.c_str(), d.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60,
                  offset % 60);
    return out;
}

// The manifest is checked completely before versions are compared, so a malformed one is an error
// even if its release would not be offered. An empty optional therefore means that a readable
// manifest holds nothing for this installation.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Settings& settings) {
    // With exceptions switched off by the last argument, a syntax error yields a discarded value
    // instead of a throw.
    json manifest = json::parse(body, nullptr, false);
    if (manifest.is_discarded()) return std::unexpected(std::string("the update manifest is not valid JSON"));
    if (!manifest.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
    const std::string_view where = "the update manifest";

    auto version = string_field(manifest, "version", where);
    if (!version) return std::unexpected(version.error());
    auto release_version = semver::parse(*version);
    if (!release_version)
        return std::unexpected("the update manifest's version \"" + *version + "\" is not a semantic version");
    auto notes = optional_string(manifest, "notes");
    if (!notes) return std::unexpected(notes.error());
    auto pub_date_text = optional_string(manifest, "pub_date");
    if (!pub_date_text) return std::unexpected(pub_date_text.error());
    std::optional<std::string> pub_date;
    if (*pub_date_text) {
        auto parsed = parse_rfc3339(**pub_date_text);
        if (!parsed) return std::unexpected("the update manifest's pub_date " + parsed.error());
        pub_date = render_pub_date(*parsed);
    }

    // Placeholders only: each branch below assigns both or returns.
    std::expected<std::string, std::string> url = std::unexpected(std::string());
    std::expected<std::string, std::string> signature = std::unexpected(std::string());
    // Once "platforms" is present it alone counts: a missing entry for this target is an error,
    // and "url" and "signature" at the top are not used as a substitute. A null "platforms" is
    // refused as not an object.
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object())
            return std::unexpected(std::string("the update manifest's \"platforms\" is not an object"));
        auto entry = platforms->find(settings.target);
        if (entry == platforms->end())
            return std::unexpected("the update manifest has no entry for the platform " + settings.target);
        if (!entry->is_object())
            return std::unexpected("the update manifest's entry for " + settings.target + " is not an object");
        std::string entry_name = "the update manifest's entry for " + settings.target;
        url = string_field(*entry, "url", entry_name);
        if (!url) return std::unexpected(url.error());
        signature = string_field(*entry, "signature", entry_name);
        if (!signature) return std::unexpected(signature.error());
    } else {
        url = string_field(manifest, "url", where);
        if (!url) return std::unexpected(url.error());
        signature = string_field(manifest, "signature", where);
        if (!signature) return std::unexpected(signature.error());
    }
    // The release carries the normalized address, while the error quotes the text as the manifest
    // gave it.
    auto full_url = http::normalize_url(*url);
    if (!full_url)
        return std::unexpected("the update manifest's url \"" + *url + "\" is not usable: " + full_url.error());

    auto rollout = read_rollout(manifest);
    if (!rollout) return std::unexpected(rollout.error());

    auto current = semver::parse(settings.current_version);
    if (!current)
        return std::unexpected("the running version \"" + settings.current_version + "\" is not a semantic version");
    // An equal or older version ends here as "nothing", whatever the rollout says; with 1.4.0
    // running, 1.4.0 is not offered.
    if (semver::compare_precedence(*release_version, *current) != std::strong_ordering::greater)
        return std::optional<Release>();
    // The clock is read on each call, so the same manifest can give nothing now and a release
    // later.
    if (!server_manners::offered(*rollout, settings.rollout_bucket, settings.clock())) return std::optional<Release>();
    return std::optional<Release>(
        Release{*version, settings.current_version, *notes, pub_date, *full_url, settings.target, *signature});
}

// Fills in every occurrence of the three placeholders; an endpoint without them is returned
// unchanged. The result is also the key under which ask() uses the cache, so a different version,
// target or architecture in the address means a separate entry.
std::string Updater::url() const {
    std::string url = replace_all(settings_.endpoint, "{{current_version}}", settings_.current_version);
    url = replace_all(url, "{{target}}", settings_.target);
    return replace_all(url, "{{arch}}", settings_.arch);
}

// The result, the status and Retry-After are reported side by side, so a caller can pace its next
// request even when the result is an error. With no response there is only the error.
Answer Updater::ask(std::stop_token stop) const {
    const std::string url = this->url();

    http::Options options;
    options.timeout = settings_.timeout;
    options.extra_ca_file = settings_.extra_ca_file;
    options.headers = {{"Accept", "application/json"}};
    // Adds the cache's conditional headers for this address, which let the server answer 304
    // instead of sending the body again.
    for (auto& header : manifest_cache().conditions(url)) options.headers.push_back(std::move(header));
    options.body_limit = http::BodyLimit{manifest_max_bytes, [](std::uint64_t size) {
                                             return "the update manifest is too large: " + std::to_string(size) +
                                                    " bytes, at most " + std::to_string(manifest_max_bytes) +
                                                    " are accepted";
                                         }};
    options.cancel = std::move(stop);
    auto client = http::Client::create(std::move(options));
    if (!client) return {std::unexpected(client.error()), std::nullopt, std::nullopt};
    auto response = client->get(url);
    if (!response) return {std::unexpected(response.error()), std::nullopt, std::nullopt};
    // Starts as a success without a release, which is exactly what a 204 returns below.
    Answer answer{std::optional<Release>(), response->status, std::nullopt};
    if (auto retry_after = response->header("Retry-After")) answer.retry_after = std::string(*retry_after);
    if (response->status == 304) {
        // The kept body is read again instead of a remembered result, because the rollout depends
        // on the time: a release held back at the last check may be offered now. If no body is
        // kept, the 304 goes on and ends as an error below, being outside 2xx.
        if (auto kept = manifest_cache().body(url)) {
            answer.result = read_manifest(*kept, settings_);
            return answer;
        }
    }
    // Every answer not served from the kept body is passed on here before its status is judged,
    // errors included.
    manifest_cache().store(url, *response, response->body);
    if (response->status == 204) return answer;
    if (response->status < 200 || response->status > 299) {
        std::string phrase(http::reason_phrase(response->status));
        // The phrase may be empty; the text then ends with the number, without a trailing space.
        answer.result = std::unexpected("the update server answered " + std::to_string(response->status) +
                                        (phrase.empty() ? "" : " " + phrase));
        return answer;
    }
    answer.result = read_manifest(response->body, settings_);
    return answer;
}

// Created on the first call and shared by all callers; the language guarantees that this happens
// once even if threads arrive together.
http::AnswerCache& manifest_cache() {
    static http::AnswerCache cache;
    return cache;
}

std::expected<Updater, std::string> updater(AppHandle& app) {
    auto* component = app.states().try_get<Component>();
    if (!component) return std::unexpected(std::string("the self-updater component is not registered"));
    if (component->settings.endpoint.empty())
        return std::unexpected(std::string("no self-update endpoint is configured"));
    // The Updater gets its own copy of the settings, so it does not depend on the component
    // afterwards.
    return Updater(component->settings);
}

}  // namespace quorvel::self_updater
