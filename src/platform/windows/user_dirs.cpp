/*
 * Asks the Windows shell for the user's roaming and local application data folders, and passes a
 * failure on as the system's message for its HRESULT.
 */
#include "platform/user_dirs.h"

#include <windows.h>

#include <shlobj.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

std::expected<std::filesystem::path, std::string> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(hr)) {
        if (raw) CoTaskMemFree(raw);
        return std::unexpected(error_text(static_cast<unsigned long>(hr)));
    }
    // The path makes its own copy, so the shell's buffer can be freed right after.
    std::filesystem::path path(raw);
    CoTaskMemFree(raw);
    return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::expected<std::filesystem::path, std::string> local_data_dir() { return known_folder(FOLDERID_LocalAppData); }

}  // namespace quorvel::platform
