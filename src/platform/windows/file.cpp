#include "platform/file.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {

namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

bool FileHandle::close() {
    if (value_ == invalid) return true;
    return CloseHandle(as_handle(std::exchange(value_, invalid))) != 0;
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
    FileHandle file{reinterpret_cast<std::intptr_t>(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))};
    if (!file.is_open()) return std::unexpected(last_error_text());
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(as_handle(file.get()), buffer, sizeof buffer, &n, nullptr))
            return std::unexpected(last_error_text());
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path, bool truncate) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Emptying needs write access to the data, which the appending handle must not have: with
    // FILE_WRITE_DATA a write lands at the handle's own position instead of the file's end. So
    // the file is emptied through a handle of its own first.
    if (truncate) {
        HANDLE t =
            CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
        CloseHandle(t);
    }
    // FILE_APPEND_DATA alone makes every write go to the end, so records of several writers
    // never overwrite each other; FILE_READ_ATTRIBUTES lets size() ask for the length.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return AppendFile(reinterpret_cast<std::intptr_t>(h));
}

std::expected<void, std::string> AppendFile::write(std::string_view bytes) {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_.get()), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return std::unexpected(last_error_text());
    return {};
}

std::uint64_t AppendFile::size() const {
    LARGE_INTEGER size{};
    if (!handle_.is_open() || !GetFileSizeEx(as_handle(handle_.get()), &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace quorvel::platform
