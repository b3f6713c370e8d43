/*
 * Turns the bytes of a release manifest into an UpdateManifest, fetches them over HTTP, and
 * answers from the result which URL to download and whether a version counts as an update. A fetch
 * asks the gate first, sends the validators kept for the URL, reports the answer to the gate, and
 * then decodes either the new body or, after a 304, the kept one. Decoding parses the whole body
 * with a watcher that records repeated fields and excess depth, and reads fields only once those
 * checks pass. The answer cache is shared by the whole process.
 */
#include "apps_manager/manifest.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "util/semver.h"

namespace quorvel::apps_manager {
namespace {

using nlohmann::json;

// These are the names decode_manifest handles itself. A field added there but not here could be
// given twice without an error.
bool is_known_top_level(std::string_view key) {
    return key == "versionNumber" || key == "versionLabel" || key == "platforms" || key == "urls";
}

bool is_known_in_entry(std::string_view key) { return key == "url" || key == "signature"; }

// The JSON parser keeps the last of two equal keys without a word; this watches its events
// and notes a repeated key where the format forbids one (the top-level fields and a platform
// entry's fields). Repeated platform names and unknown keys keep the last value.
class DuplicateWatch {
public:
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        if (depth > max_depth) too_deep = true;
        switch (event) {
            case json::parse_event_t::object_start: push(false); break;
            case json::parse_event_t::array_start: push(true); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack_.empty()) stack_.pop_back();
                break;
            case json::parse_event_t::key: {
                if (stack_.empty()) break;
                // The reference holds for this whole case because nothing is pushed onto stack_
                // before the break.
                Frame& frame = stack_.back();
                std::string key = parsed.get<std::string>();
                const bool known = (frame.kind == Kind::Top && is_known_top_level(key)) ||
                                   (frame.kind == Kind::Entry && is_known_in_entry(key));
                // The insert runs only for known keys, so seen never holds others. With
                // {"urls":{},"urls":{}} the second insert returns false and duplicate becomes
                // "urls"; later repeats do not overwrite it.
                if (known && !frame.seen.insert(key).second && !duplicate) duplicate = key;
                // push() reads this when the key's value turns out to be an object, to tell what
                // that object is.
                frame.last_key = std::move(key);
                break;
            }
            case json::parse_event_t::value: break;
        }
        // True keeps every value in the document; problems are only recorded here, and
        // decode_manifest reads them after the parse.
        return true;
    }

    std::optional<std::string> duplicate;
    // Parsing does not recurse, but copying a value does, once per level: a body nested
    // deeper than this is refused before anything of it is kept.
    static constexpr int max_depth = 256;
    bool too_deep = false;

private:
    enum class Kind { Top, Platforms, Entry, Other };
    struct Frame {
        Kind kind;
        // Arrays get frames too. In {"platforms":[{"url":"a"}]} the inner object then has an array
        // as parent and stays Other instead of passing for the platforms object.
        bool is_array;
        std::set<std::string> seen;
        std::string last_key;
    };

    // Derives the new frame's kind from its parent alone. {"platforms":{"windows":{"url":"a"}}}
    // gives Top, Platforms, Entry; an object inside an entry is Other, so a repeated "url" there
    // is no error.
    void push(bool is_array) {
        Kind kind = Kind::Other;
        if (stack_.empty()) {
            kind = is_array ? Kind::Other : Kind::Top;
        } else if (!is_array && !stack_.back().is_array) {
            const Frame& parent = stack_.back();
            if (parent.kind == Kind::Top && parent.last_key == "platforms") kind = Kind::Platforms;
            else if (parent.kind == Kind::Platforms) kind = Kind::Entry;
        }
        stack_.push_back({kind, is_array, {}, {}});
    }

    std::vector<Frame> stack_;
};

std::string fail(std::string_view why) { return std::string(undecodable_body) + ": " + std::string(why); }

// The outer result carries a type error, the inner optional absence: null reads the same as a
// field left out.
std::expected<std::optional<std::string>, std::string> optional_string(const json& value, std::string_view key) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string())
        return std::unexpected(fail("\"" + std::string(key) + "\" must be a string, not " + value.type_name()));
    return value.get<std::string>();
}

std::expected<PlatformEntry, std::string> decode_entry(const std::string& name, const json& value) {
    if (!value.is_object()) return std::unexpected(fail("platform \"" + name + "\" must be an object"));
    PlatformEntry entry;
    auto url = value.find("url");
    if (url == value.end()) return std::unexpected(fail("platform \"" + name + "\" has no \"url\""));
    // A null "url" fails here, unlike a null "signature"; an empty string passes.
    if (!url->is_string()) return std::unexpected(fail("\"url\" of platform \"" + name + "\" must be a string"));
    entry.url = url->get<std::string>();
    if (auto sig = value.find("signature"); sig != value.end()) {
        auto s = optional_string(*sig, "signature");
        if (!s) return std::unexpected(s.error());
        entry.signature = *s;
    }
    return entry;
}

// Digits with at most one leading "+", as an unsigned 64-bit number.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // The empty test is needed because all_of holds for an empty range, so a lone "+" would pass.
    // "++5" fails on its second sign.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Digits too large for 64 bits, such as 18446744073709551616, end here with no value, and
    // is_update_available goes on to SemVer.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body) {
    DuplicateWatch watch;
    // The parser takes its callback by value; without std::ref it would fill a copy and the checks
    // below would see nothing.
    json doc = json::parse(body.begin(), body.end(), std::ref(watch), /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::unexpected(fail("not one valid JSON value"));
    if (watch.too_deep) return std::unexpected(fail("nested too deeply"));
    if (watch.duplicate) return std::unexpected(fail("duplicate field \"" + *watch.duplicate + "\""));
    if (!doc.is_object()) return std::unexpected(fail("the manifest must be a JSON object"));

    UpdateManifest manifest;
    // The parsed object iterates in key order, not document order, so of several bad fields the
    // first by name is reported.
    for (auto& [key, value] : doc.items()) {
        if (key == "versionNumber" || key == "versionLabel") {
            auto text = optional_string(value, key);
            if (!text) return std::unexpected(text.error());
            (key == "versionNumber" ? manifest.version_number : manifest.version_label) = *text;
        } else if (key == "platforms") {
            // Null leaves the optional unset, as if the field were missing, while {} sets an empty
            // map.
            if (value.is_null()) continue;
            if (!value.is_object()) return std::unexpected(fail("\"platforms\" must be an object"));
            std::map<std::string, PlatformEntry> platforms;
            for (auto& [name, entry_json] : value.items()) {
                auto entry = decode_entry(name, entry_json);
                // One bad entry fails the whole manifest, even for a platform other than
                // platform_key.
                if (!entry) return std::unexpected(entry.error());
                platforms.emplace(name, std::move(*entry));
            }
            manifest.platforms = std::move(platforms);
        } else if (key == "urls") {
            if (value.is_null()) continue;
            if (!value.is_object()) return std::unexpected(fail("\"urls\" must be an object"));
            std::map<std::string, std::string> urls;
            for (auto& [name, url] : value.items()) {
                if (!url.is_string()) return std::unexpected(fail("\"urls\" member \"" + name + "\" must be a string"));
                urls.emplace(name, url.get<std::string>());
            }
            manifest.urls = std::move(urls);
        } else {
            manifest.other.emplace(key, value);
        }
    }
    return manifest;
}

std::string status_text(int status) {
    std::string_view reason = http::reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

http::AnswerCache& manifest_cache() {
    static http::AnswerCache cache;
    return cache;
}

std::expected<UpdateManifest, std::string> fetch_manifest(const std::string& url, const http::Options& options,
                                                          server_manners::Gate& gate) {
    // While the server's own wait lasts, its answer stands: the owner sees the same "busy" as
    // when it came, and the server hears nothing.
    if (auto closed = gate.closed(url))
        return std::unexpected("Manifest fetch failed: " + url + " (" + status_text(closed->status) + ")");
    // A copy, because the caller's options are const and the validators belong to this one
    // request.
    http::Options conditional = options;
    for (auto& header : manifest_cache().conditions(url)) conditional.headers.push_back(std::move(header));
    auto client = http::Client::create(std::move(conditional));
    if (!client) return std::unexpected(client.error());
    std::string body;
    auto response = client->get_streamed(url, [&body](std::string_view chunk) -> std::expected<void, std::string> {
        body.append(chunk);
        return {};
    });
    // Without an answer, neither the gate nor the cache is touched, so the kept validators serve
    // the next attempt.
    if (!response) return std::unexpected(response.error());
    // Reported before any status check, so that an answer that ends in an error below still
    // reaches the gate.
    gate.answered(url, response->status, response->header("Retry-After"));
    // Returning here skips the store, which keeps the earlier body and validators. A 304 with no
    // kept body falls through and fails as a non-2xx status.
    if (response->status == 304) {
        if (auto kept = manifest_cache().body(url)) return decode_manifest(*kept);
    }
    // Every answer replaces what was kept: a refusal (a 431 for the validators themselves, say)
    // leaves the next request unconditional.
    manifest_cache().store(url, *response, body);
    if (response->status < 200 || response->status > 299)
        return std::unexpected("Manifest fetch failed: " + url + " (" + status_text(response->status) + ")");
    return decode_manifest(body);
}

std::optional<std::string> download_url_for_os(const UpdateManifest& manifest) {
    const std::string key(platform_key);
    if (manifest.platforms) {
        // An entry found here wins even if its url is empty; only a missing key moves on to the
        // next source.
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second.url;
    }
    if (manifest.urls) {
        if (auto it = manifest.urls->find(key); it != manifest.urls->end()) return it->second;
    }
    if (auto it = manifest.other.find(key); it != manifest.other.end() && it->second.is_string())
        return it->second.get<std::string>();
    return std::nullopt;
}

bool is_update_available(std::string_view latest, std::string_view installed) {
    auto latest_n = parse_u64(latest), installed_n = parse_u64(installed);
    // "10" beats "9" here, though not as text, and "+7" equals "7".
    if (latest_n && installed_n) return *installed_n < *latest_n;
    auto latest_v = semver::parse(latest), installed_v = semver::parse(installed);
    if (latest_v && installed_v) return semver::compare(*latest_v, *installed_v) > 0;
    // With no order to go by, any difference counts: "nightly-1" is an update over "nightly-2".
    return latest != installed;
}

}  // namespace quorvel::apps_manager
