// The release-manifest decoder on arbitrary bytes. A manifest it accepts, written out again as
// plain JSON, decodes to the same record; the download URL is one of the texts it holds.
#include <nlohmann/json.hpp>

#include "apps_manager/manifest.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel::apps_manager;
using nlohmann::json;

// Absent fields are left out, not written as null, and an empty platforms map is written as {}, so
// the two stay apart when the text is decoded again. The entries of other go in first, so a named
// field assigned later replaces one under the same key.
json to_json(const UpdateManifest& m) {
    json out = json::object();
    for (const auto& [key, value] : m.other) out[key] = value;
    if (m.version_number) out["versionNumber"] = *m.version_number;
    if (m.version_label) out["versionLabel"] = *m.version_label;
    if (m.platforms) {
        json platforms = json::object();
        for (const auto& [name, entry] : *m.platforms) {
            platforms[name] = {{"url", entry.url}};
            // Written only when present, since same compares the optionals and an absent signature
            // must come back absent.
            if (entry.signature) platforms[name]["signature"] = *entry.signature;
        }
        out["platforms"] = platforms;
    }
    if (m.urls) out["urls"] = *m.urls;
    return out;
}

bool same(const UpdateManifest& a, const UpdateManifest& b) {
    auto entries_equal = [](const std::map<std::string, PlatformEntry>& x,
                            const std::map<std::string, PlatformEntry>& y) {
        if (x.size() != y.size()) return false;
        // A std::map is walked in key order, so equal maps meet entry by entry. The size check
        // above keeps j from running past the end of y.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || i->second.url != j->second.url || i->second.signature != j->second.signature)
                return false;
        return true;
    };
    if (a.version_number != b.version_number || a.version_label != b.version_label || a.urls != b.urls ||
        a.other != b.other || a.platforms.has_value() != b.platforms.has_value())
        return false;
    // Both sides agree on has_value by now, so when a.platforms is set b.platforms can be
    // dereferenced too.
    return !a.platforms || entries_equal(*a.platforms, *b.platforms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = quorvel::fuzz::as_text(data, size);
    auto manifest = decode_manifest(body);
    if (!manifest) {
        FUZZ_CHECK(manifest.error().starts_with(undecodable_body), "refusal without the undecodable-body text");
        return 0;
    }
    // dump throws on a string that is not valid UTF-8, so a decoder that let such bytes through
    // would end the run here.
    const std::string text = to_json(*manifest).dump();
    auto again = decode_manifest(text);
    FUZZ_CHECK(again.has_value(), "a re-encoded manifest does not decode");
    FUZZ_CHECK(same(*manifest, *again), "a re-encoded manifest decodes to another record");

    if (auto url = download_url_for_os(*manifest)) {
        // contains comes before at, which throws on a missing key. One match among the three
        // places is enough, so the order of preference between them is not checked.
        const bool from_platforms = manifest->platforms && manifest->platforms->contains(std::string(platform_key)) &&
                                    manifest->platforms->at(std::string(platform_key)).url == *url;
        const bool from_urls = manifest->urls && manifest->urls->contains(std::string(platform_key)) &&
                               manifest->urls->at(std::string(platform_key)) == *url;
        const auto top = manifest->other.find(std::string(platform_key));
        const bool from_top = top != manifest->other.end() && top->second == *url;
        FUZZ_CHECK(from_platforms || from_urls || from_top, "a download URL the manifest does not hold");
    }
    // The two versions a manifest names never count as newer than themselves.
    for (const auto& version : {manifest->version_number, manifest->version_label})
        if (version) FUZZ_CHECK(!is_update_available(*version, *version), "a version newer than itself");
    return 0;
}
