/*
 * Writes a file under a temporary name and moves it over its destination only at commit, so the
 * destination keeps its old content until then. A ReplacementFile starts from create, which picks
 * a new name beside the destination, from create_at, which is given one, or from resume, which
 * continues an existing partial file. Writes then go through the one open handle, at its current
 * position, and commit flushes if asked, closes and renames. Failures come back as error text.
 */
#include "platform/replace_file.h"

#include <atomic>

#include <windows.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

std::wstring unique_suffix() {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes, the counter separates calls within one, and the low 24
    // bits of the tick count help against files left by an earlier process with the same id.
    // Process 4120, counter 0 and tick count 0x1000005 give ".part-4120-0-5".
    return L".part-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1)) + L"-" +
           std::to_wstring(GetTickCount64() & 0xffffff);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create_at(const std::filesystem::path& partial,
                                                                       const std::filesystem::path& destination,
                                                                       Durability durability) {
    // CREATE_NEW fails if the name is taken, which create relies on for its retry; share mode 0
    // keeps other opens out while the handle lives.
    HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return ReplacementFile(reinterpret_cast<std::intptr_t>(h), partial, destination, durability);
}

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& destination,
                                                                    Durability durability) {
    // Same folder as the destination, because the move in commit has no flag allowing a copy to
    // another volume.
    const std::filesystem::path dir = destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so that a destination name of up to 255 characters still works.
        auto created = create_at(dir / unique_suffix(), destination, durability);
        // Errors arrive as text, so a taken name is recognised by comparing messages; any other
        // failure ends the loop at once.
        if (created || created.error() != error_text(ERROR_FILE_EXISTS)) return created;
    }
    return std::unexpected(error_text(ERROR_FILE_EXISTS));
}

std::expected<void, std::string> ReplacementFile::write(std::string_view bytes) {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile counts in a DWORD, so large input goes in pieces of at most 1 GiB: 2.5 GiB
        // takes 1, 1 and 0.5 when each is written whole.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_.get()), p, chunk, &written, nullptr))
            return std::unexpected(last_error_text());
        p += written;
        left -= written;
    }
    return {};
}

std::expected<ReplacementFile, std::string> ReplacementFile::resume(const std::filesystem::path& partial,
                                                                    const std::filesystem::path& destination) {
    // The download folder is the user's own (it inherits the temporary folder's access list);
    // a reparse point is never followed, and nobody may share the file while we write it.
    HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE | FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    // With a second hard link, writing here would also change the file seen under that other name.
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nNumberOfLinks != 1) {
        CloseHandle(h);
        return std::unexpected(std::string("the partial download is not a private file of this user's"));
    }
    // Distance zero from the end: a 700-byte partial file gets its next byte at offset 700.
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(h, end, nullptr, FILE_END)) {
        // Taken before CloseHandle, which could replace the last error.
        std::string text = last_error_text();
        CloseHandle(h);
        return std::unexpected(text);
    }
    return ReplacementFile(reinterpret_cast<std::intptr_t>(h), partial, destination, Durability::Plain);
}

std::expected<std::uint64_t, std::string> ReplacementFile::size() const {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(handle_.get()), &size)) return std::unexpected(last_error_text());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, std::string> ReplacementFile::truncate() {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    LARGE_INTEGER start{};
    HANDLE h = as_handle(handle_.get());
    // SetEndOfFile cuts at the current position, so the rewind must come first; the next write
    // then starts at offset 0.
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return std::unexpected(last_error_text());
    return {};
}

std::expected<void, std::string> ReplacementFile::commit() {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    const bool synced = durability_ == Durability::Synced;
    if (synced && !FlushFileBuffers(as_handle(handle_.get()))) {
        std::string text = last_error_text();
        (void)handle_.close();
        return std::unexpected(text);
    }
    // The handle shares nothing, not even deletion, so the move would fail while it is open.
    if (!handle_.close()) return std::unexpected(last_error_text());
    // Fails while an earlier installer of the same name is still running, as Windows keeps it open.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (synced ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(partial_.c_str(), destination_.c_str(), flags)) return std::unexpected(last_error_text());
    committed_ = true;
    return {};
}

}  // namespace quorvel::platform
