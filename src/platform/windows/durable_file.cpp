/*
 * Reads files whole, and supplies the two steps of a durable save: writing a new file through to
 * the disk, then moving it over the old one. A caller runs write_new_file_synced on a temporary
 * path first and replace_file after it succeeds, so the target keeps its old content until the new
 * bytes are flushed.
 */
#include "platform/durable_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
    Handle f{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f.h, buffer, sizeof buffer, &n, nullptr)) return std::unexpected(last_error_text());
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::expected<void, std::string> write_new_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
    // CREATE_NEW fails if the path exists, so fail() below can only delete a file made by this
    // call.
    Handle f{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    // The handle is closed first because it was opened without sharing, which would make the
    // delete fail. Resetting h keeps the destructor from closing it twice.
    auto fail = [&](DWORD code) -> std::expected<void, std::string> {
        CloseHandle(f.h);
        f.h = INVALID_HANDLE_VALUE;
        DeleteFileW(path.c_str());
        return std::unexpected(error_text(code));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB; 2.5
        // GiB takes three writes.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(f.h, bytes.data() + done, chunk, &n, nullptr)) return fail(GetLastError());
        done += n;
    }
    if (!FlushFileBuffers(f.h)) return fail(GetLastError());
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_error_text());
    return {};
}

}  // namespace quorvel::platform
