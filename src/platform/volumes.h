#pragma once
// The mounted volumes that can hold the program's data: fixed and removable disks, each with
// its size and free space. Network, optical and RAM drives are left out, and on Linux the
// pseudo file systems too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform {

struct Volume {
    std::filesystem::path mount_path;  // for comparing with other paths
    std::string mount_text;            // the same as UTF-8; U+FFFD where it cannot be represented
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;      // all free bytes, not only those the user's quota allows
};

// One entry per mount path, in the order the system lists them. A volume whose size cannot be
// read is left out.
std::vector<Volume> list_volumes();

// The bytes that this user may still write to the volume holding the folder (quotas and
// reserved blocks taken off), or the system's error text. Any folder counts, whatever the
// kind of its volume.
std::expected<std::uint64_t, std::string> free_space_for(const std::filesystem::path& folder);

}  // namespace quorvel::platform
