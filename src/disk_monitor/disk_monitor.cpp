/*
 * Measures the volume under the application's data folder and reports it. check() and
 * get_disk_status() both go through measure(), which resolves the folder, and measure_folder(),
 * which picks its mount and reads the space there. They share DiskStore: check() replaces its
 * content after a successful measurement, while get_disk_status() fills it only on finding it
 * empty.
 */
#include "disk_monitor/disk_monitor.h"

#include <mutex>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "util/time_util.h"

namespace quorvel::disk_monitor {

Payload to_json(const DiskStatus& s) {
    return {
        {"mountPoint", s.mount_point}, {"availableBytes", s.available_bytes}, {"totalBytes", s.total_bytes},
        {"isLow", s.is_low},           {"checkedAtMs", s.checked_at_ms},
    };
}

// Goes by whole components, not by text: "/mnt/data" holds "/mnt/data/x" but not "/mnt/database".
// An empty mount would pass the loop unchecked, so the final return refuses it.
bool is_path_prefix(const std::filesystem::path& mount, const std::filesystem::path& path) {
    auto p = path.begin();
    for (auto m = mount.begin(); m != mount.end(); ++m) {
        // "/mnt/data/" ends in an empty component; it names the same folder as "/mnt/data".
        if (m->empty() && std::next(m) == mount.end()) break;
        if (p == path.end() || *m != *p) return false;
        ++p;
    }
    return !mount.empty();
}

std::optional<platform::Mount> choose_mount(const std::vector<platform::Mount>& mounts,
                                            const std::filesystem::path& dir) {
    const platform::Mount* best = nullptr;
    for (const platform::Mount& m : mounts) {
        if (!is_path_prefix(m.mount_path, dir)) continue;
        // With "/" and "/home" both holding "/home/x", the second wins by 5 bytes to 1, whichever
        // is listed first.
        if (!best || m.mount_text.size() > best->mount_text.size()) best = &m;
    }
    if (!best) return std::nullopt;
    return *best;
}

// The limit itself is not low: 4294967296 free bytes give false, 4294967295 give true.
DiskStatus status_of(const std::string& mount_text, const platform::Space& space, std::uint64_t checked_at_ms) {
    return {mount_text, space.free_bytes, space.total_bytes, space.free_bytes < low_space_limit, checked_at_ms};
}

std::optional<DiskStatus> measure_folder(const std::filesystem::path& dir, const VolumeSource& source) {
    // The folder's own mount decides, even when it is a network or RAM drive: the disk that one
    // is mounted on holds none of the data.
    auto mount = choose_mount(source.list(), dir);
    if (!mount || !mount->local_disk) return std::nullopt;
    std::optional<platform::Space> space = source.space(mount->mount_path);
    if (!space) return std::nullopt;
    return status_of(mount->mount_text, *space, now_epoch_millis());
}

std::optional<DiskStatus> measure(AppHandle& app, const VolumeSource& source) {
    auto dir = app.app_data_dir();
    if (!dir) return std::nullopt;
    // Through symbolic links to where the data really is; a folder not made yet counts by the
    // part of its path that exists.
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(*dir, ec);
    // On an error weakly_canonical() gives an empty path, which no mount holds, so the folder goes
    // on unresolved.
    if (ec) real = *dir;
    return measure_folder(real, source);
}

void check(AppHandle& app, std::string_view reason, const VolumeSource& source) {
    std::optional<DiskStatus> status = measure(app, source);
    if (!status) {
        app_log::write(LogLevel::Warn, "Disk monitor: could not compute disk payload (no matching disk?)");
        return;
    }
    if (DiskStore* store = app.states().try_get<DiskStore>()) {
        // The task may run after check() has returned, so it takes its own copy of the status. The
        // event below can therefore go out before the cache holds the new values.
        app.runtime().spawn([store, cached = *status] { store->replace(cached); });
    }
    std::string line = std::string(status->is_low ? "Disk monitor: LOW DISK SPACE (" : "Disk monitor: disk ok (") +
                       std::string(reason) + ") mount=" + status->mount_point +
                       " available=" + std::to_string(status->available_bytes) + " bytes";
    app_log::write(status->is_low ? LogLevel::Warn : LogLevel::Info, line);
    app.emit("disk-space", to_json(*status));
}

Payload get_disk_status(AppHandle& app, const VolumeSource& source) {
    DiskStore& store = app.state<DiskStore>();
    // A cached status is returned whatever its age; checkedAtMs tells the caller when it was
    // taken.
    if (auto cached = store.read()) return to_json(*cached);
    std::optional<DiskStatus> measured = measure(app, source);
    if (!measured) return nullptr;
    store.replace(*measured);
    return to_json(*measured);
}

}  // namespace quorvel::disk_monitor
