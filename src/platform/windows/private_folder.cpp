#include "platform/private_folder.h"

#include <atomic>

#include <windows.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {

std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& parent,
                                                                      std::string_view prefix) {
    // The user's temporary folder is the user's own: a folder made in it inherits an access list
    // that lets in only the user, the system and administrators, so the name need not be secret,
    // only new.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = to_wide(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter.fetch_add(1));
        const std::filesystem::path folder = parent / name;
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(last_error_text());
    }
    return std::unexpected(error_text(ERROR_ALREADY_EXISTS));
}

void remove_stale_private_folders(const std::filesystem::path& parent, std::string_view prefix,
                                  std::chrono::seconds max_age, std::string_view keep_marker,
                                  std::chrono::seconds keep_age) {
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = parent / (to_wide(prefix) + L"*");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now_ft{};
    GetSystemTimeAsFileTime(&now_ft);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const unsigned long long limit = static_cast<unsigned long long>(max_age.count()) * 10'000'000ULL;
    const unsigned long long keep_limit = static_cast<unsigned long long>(keep_age.count()) * 10'000'000ULL;
    do {
        const bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        const unsigned long long age = ticks(now_ft) - ticks(found.ftLastWriteTime);
        if (!folder || link || age < limit) continue;
        if (!keep_marker.empty() && age < keep_limit &&
            GetFileAttributesW((parent / found.cFileName / to_wide(keep_marker)).c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(parent / found.cFileName, ignored);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::vector<std::filesystem::path> own_private_folders(const std::filesystem::path& parent, std::string_view prefix) {
    std::vector<std::filesystem::path> folders;
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = parent / (to_wide(prefix) + L"*");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return folders;
    do {
        const bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (folder && !link) folders.push_back(parent / found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return folders;
}

std::expected<HeldFile, std::string> HeldFile::open(const std::filesystem::path& path) {
    // Readers are welcome (the signature check, the process loader); writers and deleters are not.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return HeldFile(reinterpret_cast<std::intptr_t>(h));
}

HeldFile::~HeldFile() {
    if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace quorvel::platform
