#include "platform/volumes.h"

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

}  // namespace quorvel::platform
