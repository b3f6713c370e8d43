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

}  // namespace

std::vector<Volume> list_volumes() {
    std::vector<Volume> volumes;
    wchar_t name[MAX_PATH + 1];
    HANDLE find = FindFirstVolumeW(name, MAX_PATH + 1);
    if (find == INVALID_HANDLE_VALUE) return volumes;
    do {
        for (const std::wstring& path : mount_paths_of(name)) {
            // Asked by mount path: on the volume's GUID path some systems answer DRIVE_UNKNOWN.
            UINT type = GetDriveTypeW(path.c_str());
            if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
            ULARGE_INTEGER available{}, total{}, total_free{};
            if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &total_free)) continue;
            Volume v;
            v.mount_path = std::filesystem::path(path);
            v.mount_text = to_utf8(path);
            v.total_bytes = total.QuadPart;
            v.free_bytes = total_free.QuadPart;
            volumes.push_back(std::move(v));
        }
    } while (FindNextVolumeW(find, name, MAX_PATH + 1));
    FindVolumeClose(find);
    return volumes;
}

std::expected<std::uint64_t, std::string> free_space_for(const std::filesystem::path& folder) {
    // The first count is what the calling user may use, quotas included.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, nullptr, nullptr))
        return std::unexpected("cannot read the free space of " + to_utf8(folder.wstring()) + ": " + last_error_text());
    return available.QuadPart;
}

}  // namespace quorvel::platform
