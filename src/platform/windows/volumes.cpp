#include "platform/volumes.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

// The mount paths of a volume ("C:\", "C:\mnt\data\"), from its multi-string answer.
std::vector<std::wstring> mount_paths_of(const wchar_t* volume_name) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD needed = 0;
    while (!GetVolumePathNamesForVolumeNameW(volume_name, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
        if (GetLastError() != ERROR_MORE_DATA) return {};
        buffer.resize(needed);
    }
    std::vector<std::wstring> paths;
    for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1) paths.emplace_back(p);
    return paths;
}

void add_mount(std::vector<Mount>& mounts, const std::wstring& path) {
    for (const Mount& m : mounts)
        if (m.mount_path == std::filesystem::path(path)) return;
    // Asked by mount path: on the volume's GUID path some systems answer DRIVE_UNKNOWN. The type
    // comes from the system's own records; the drive itself is not touched.
    UINT type = GetDriveTypeW(path.c_str());
    mounts.push_back({std::filesystem::path(path), to_utf8(path), type == DRIVE_FIXED || type == DRIVE_REMOVABLE});
}

}  // namespace

std::vector<Mount> list_mounts() {
    std::vector<Mount> mounts;
    // Every volume with every place it is mounted, RAM and optical drives included, so that a
    // folder mount of such a drive is not taken for the disk it is mounted in.
    wchar_t name[MAX_PATH + 1];
    HANDLE find = FindFirstVolumeW(name, MAX_PATH + 1);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            for (const std::wstring& path : mount_paths_of(name)) add_mount(mounts, path);
        } while (FindNextVolumeW(find, name, MAX_PATH + 1));
        FindVolumeClose(find);
    }
    // Mapped network drives are no volumes of this computer; the drive letters bring them in.
    std::vector<wchar_t> roots(4 * 26 + 1);
    DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (n > 0 && n < roots.size())
        for (const wchar_t* p = roots.data(); *p; p += wcslen(p) + 1) add_mount(mounts, p);
    return mounts;
}

std::optional<Space> disk_space(const std::filesystem::path& mount_path) {
    ULARGE_INTEGER available{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(mount_path.c_str(), &available, &total, &total_free)) return std::nullopt;
    return Space{total.QuadPart, total_free.QuadPart};
}

std::expected<std::uint64_t, std::string> free_space_for(const std::filesystem::path& folder) {
    // The first count is what the calling user may use, quotas included.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, nullptr, nullptr))
        return std::unexpected("cannot read the free space of " + to_utf8(folder.wstring()) + ": " + last_error_text());
    return available.QuadPart;
}

}  // namespace quorvel::platform
