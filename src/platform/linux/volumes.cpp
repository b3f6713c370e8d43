/*
 * Reads the mount table from /proc and measures single file systems with statvfs, asking the
 * kernel anew on each call.
 */
#include "platform/volumes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/statvfs.h>

#include "platform/linux/mountinfo.h"
#include "platform/utf8_path.h"

namespace quorvel::platform {

std::vector<Mount> list_mounts() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    // Files under /proc report a size of zero, so the text is read to its end; a failed open
    // leaves it empty.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return mounts_from_mountinfo(text);
}

std::optional<Space> disk_space(const std::filesystem::path& mount_path) {
    struct statvfs st {};
    if (statvfs(mount_path.c_str(), &st) != 0) return std::nullopt;
    // The block counts are in units of f_frsize, not f_bsize.
    return Space{static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                 static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize};
}

std::expected<std::uint64_t, std::string> free_space_for(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0)
        return std::unexpected("cannot read the free space of " + path_to_utf8(folder) + ": " + std::strerror(errno));
    // f_bavail leaves out the blocks reserved for root, which f_bfree includes.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace quorvel::platform
