#pragma once
// The mounts a folder can live on, and the size and free space of one of them. Listing the
// mounts touches no file system, so a hung network mount cannot hold up a disk check; only the
// mount chosen for a folder is measured.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

struct Mount {
    std::filesystem::path mount_path;  // for comparing with other paths
    std::string mount_text;            // the same as UTF-8; U+FFFD where it cannot be represented
    // A fixed or removable disk. Network, RAM and optical drives (and on Linux the pseudo file
    // systems) are listed too, so that a folder on one of them is not taken for its parent's disk.
    bool local_disk = false;
};

struct Space {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;  // all free bytes, not only those the user's quota allows
};

// Every mount path, in the order the system lists them.
std::vector<Mount> list_mounts();

// The size and free space of the file system mounted at mount_path; nothing when it cannot be read.
std::optional<Space> disk_space(const std::filesystem::path& mount_path);

// The bytes that this user may still write to the volume holding the folder (quotas and
// reserved blocks taken off), or the system's error text. Any folder counts, whatever the
// kind of its volume.
std::expected<std::uint64_t, std::string> free_space_for(const std::filesystem::path& folder);

}  // namespace quorvel::platform
