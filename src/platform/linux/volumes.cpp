#include "platform/volumes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/statvfs.h>

#include "platform/linux/mountinfo.h"

namespace quorvel::platform {

std::vector<Volume> list_volumes() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Volume> volumes;
    for (const MountEntry& entry : parse_mountinfo(text)) {
        if (!is_local_disk(entry.fs_type)) continue;
        struct statvfs st {};
        if (statvfs(entry.mount_point.c_str(), &st) != 0) continue;
        Volume v;
        v.mount_path = entry.mount_point;
        v.mount_text = utf8_lossy(entry.mount_point);
        v.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
        v.free_bytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
        volumes.push_back(std::move(v));
    }
    return volumes;
}

std::expected<std::uint64_t, std::string> free_space_for(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0)
        return std::unexpected("cannot read the free space of " + folder.string() + ": " + std::strerror(errno));
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace quorvel::platform
