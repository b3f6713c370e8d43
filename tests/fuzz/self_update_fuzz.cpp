// The self-update manifest reader and its RFC 3339 times on arbitrary text. A release it
// reports is newer than the running version and carries a usable URL; an RFC 3339 time that
// parses, written out again in full, parses to the same fields.
#include <cstdio>

#include "fuzz_check.h"
#include "self_updater/self_updater.h"
#include "util/semver.h"

namespace {

using namespace quorvel;
using namespace quorvel::self_updater;

std::string rfc3339(const PubDate& d) {
    const int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
    char out[80];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, static_cast<unsigned>(d.nanosecond), d.offset_seconds < 0 ? '-' : '+',
                  offset / 3600, offset / 60 % 60);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    Settings settings;
    settings.current_version = "0.1.0";
    settings.target = "linux-x86_64";
    settings.arch = "x86_64";
    if (auto release = read_manifest(text, settings); release && *release) {
        auto version = semver::parse((*release)->version);
        FUZZ_CHECK(version.has_value(), "a release whose version is not a semantic version");
        FUZZ_CHECK(semver::compare_precedence(*version, *semver::parse(settings.current_version)) > 0,
                   "a release that is not newer than the running version");
        FUZZ_CHECK(!(*release)->download_url.empty(), "a release without a download URL");
        if ((*release)->pub_date) FUZZ_CHECK(!(*release)->pub_date->empty(), "an empty rendered pub_date");
    }

    if (auto date = parse_rfc3339(text)) {
        FUZZ_CHECK(date->nanosecond < 1'000'000'000u, "a fraction of a second that is a second or more");
        FUZZ_CHECK(date->offset_seconds > -86400 && date->offset_seconds < 86400, "an offset of a day or more");
        auto again = parse_rfc3339(rfc3339(*date));
        FUZZ_CHECK(again && *again == *date, "an RFC 3339 time written out again parses to other fields");
        FUZZ_CHECK(!render_pub_date(*date).empty(), "an empty rendering");
    }
    return 0;
}
