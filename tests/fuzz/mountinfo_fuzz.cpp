// The mountinfo reader on arbitrary text. It yields at most one entry per line and one mount per
// mount point, and every mount's text is valid UTF-8 that survives being made text again. A line
// written as the kernel writes it (space, tab, line feed and backslash as octal escapes) gives
// back the mount point it names, whatever its bytes.
#include <algorithm>
#include <set>

#include "fuzz_check.h"
#include "platform/linux/mountinfo.h"

namespace {

using namespace quorvel::platform;

std::string kernel_escaped(std::string_view point) {
    std::string out;
    for (char c : point) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto v = static_cast<unsigned char>(c);
            out += '\\';
            out += static_cast<char>('0' + (v >> 6));
            out += static_cast<char>('0' + ((v >> 3) & 7));
            out += static_cast<char>('0' + (v & 7));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel::fuzz::as_text(data, size);
    const auto entries = parse_mountinfo(text);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(entries.size() <= lines, "more entries than lines");
    for (const MountEntry& e : entries) FUZZ_CHECK(!e.fs_type.empty(), "an entry without a type");

    const auto mounts = mounts_from_mountinfo(text);
    std::set<std::filesystem::path> points;
    for (const Mount& m : mounts) {
        FUZZ_CHECK(points.insert(m.mount_path).second, "a mount point listed twice");
        FUZZ_CHECK(utf8_lossy(m.mount_text) == m.mount_text, "mount text that is not valid UTF-8");
    }
    FUZZ_CHECK(utf8_lossy(utf8_lossy(text)) == utf8_lossy(text), "replacement characters are not stable");

    // The input's first line as a mount point (a NUL cannot be in a path; it ends the point).
    std::string_view point = text.substr(0, std::min(text.find('\n'), text.find('\0')));
    if (point.empty()) return 0;
    const std::string line = "36 35 98:0 / " + kernel_escaped(point) + " rw,noatime master:1 - ext3 /dev/root rw\n";
    const auto parsed = parse_mountinfo(line);
    FUZZ_CHECK(parsed.size() == 1 && parsed[0].mount_point == point && parsed[0].fs_type == "ext3",
               "a kernel-written line does not give back its mount point");
    return 0;
}
