#pragma once
// Disk monitor: the free space of the volume that holds the program's data. A disk check (at
// start-up and when the user walks away) measures, logs, caches the result in DiskStore and
// sends "disk-space"; "get_disk_status" answers from the cache and measures only when it is empty.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/payload.h"
#include "platform/volumes.h"
#include "util/guarded.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::disk_monitor {

// Below 4 GiB of free space the disk counts as low.
inline constexpr std::uint64_t low_space_limit = std::uint64_t{1} << 32;

struct DiskStatus {
    std::string mount_point;
    std::uint64_t available_bytes = 0;
    std::uint64_t total_bytes = 0;
    bool is_low = false;
    std::uint64_t checked_at_ms = 0;

    bool operator==(const DiskStatus&) const = default;
};

// {"mountPoint", "availableBytes", "totalBytes", "isLow", "checkedAtMs"}
Payload to_json(const DiskStatus& status);

// The latest measurement that reached the cache; empty until the first one.
using DiskStore = Guarded<std::optional<DiskStatus>>;

// The platform's mount list and its free-space reading; tests hand in their own.
struct VolumeSource {
    std::function<std::vector<platform::Mount>()> list = platform::list_mounts;
    std::function<std::optional<platform::Space>(const std::filesystem::path&)> space = platform::disk_space;
};

// True when every component of mount is the same component of path (trailing separators aside).
bool is_path_prefix(const std::filesystem::path& mount, const std::filesystem::path& path);

// The mount holding dir: among all mounts, of whatever kind, the longest mount point in bytes of
// text that contains it, the first listed on equal length.
std::optional<platform::Mount> choose_mount(const std::vector<platform::Mount>& mounts,
                                            const std::filesystem::path& dir);

DiskStatus status_of(const std::string& mount_text, const platform::Space& space, std::uint64_t checked_at_ms);

// The volume that holds dir, or nothing when no mount holds it, when the mount that does is no
// fixed or removable disk (a network or RAM drive), or when its size cannot be read. Only that
// one mount is measured.
std::optional<DiskStatus> measure_folder(const std::filesystem::path& dir, const VolumeSource& source);

// The volume of the application data folder, or nothing when the folder cannot be resolved or
// measure_folder finds nothing.
std::optional<DiskStatus> measure(AppHandle& app, const VolumeSource& source = {});

// The disk check with its reason word ("startup", "idle"): runs in the caller up to the event;
// caching is a task of its own and is skipped while DiskStore is not registered yet.
void check(AppHandle& app, std::string_view reason, const VolumeSource& source = {});

// The command "get_disk_status": the cached status, else a fresh measurement that is then
// cached; null when nothing can be measured.
Payload get_disk_status(AppHandle& app, const VolumeSource& source = {});

}  // namespace quorvel::disk_monitor
