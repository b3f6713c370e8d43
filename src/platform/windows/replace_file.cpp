#include "platform/replace_file.h"

#include <atomic>

#include <windows.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

std::wstring unique_suffix() {
    static std::atomic<unsigned> counter{0};
    return L".part-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1)) + L"-" +
           std::to_wstring(GetTickCount64() & 0xffffff);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& destination) {
    const std::filesystem::path dir = destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so that a destination name of up to 255 characters still works.
        std::filesystem::path partial = dir / unique_suffix();
        HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return ReplacementFile(reinterpret_cast<std::intptr_t>(h), std::move(partial), destination);
        if (GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(last_error_text());
    }
    return std::unexpected(error_text(ERROR_FILE_EXISTS));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : handle_(other.handle_),
      partial_(std::move(other.partial_)),
      destination_(std::move(other.destination_)),
      committed_(other.committed_) {
    other.handle_ = invalid;
    other.committed_ = true;
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        handle_ = other.handle_;
        partial_ = std::move(other.partial_);
        destination_ = std::move(other.destination_);
        committed_ = other.committed_;
        other.handle_ = invalid;
        other.committed_ = true;
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
    if (handle_ != invalid) CloseHandle(as_handle(handle_));
    handle_ = invalid;
    if (!committed_ && !partial_.empty()) DeleteFileW(partial_.c_str());
    committed_ = true;
}

std::expected<void, std::string> ReplacementFile::write(std::string_view bytes) {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), p, chunk, &written, nullptr)) return std::unexpected(last_error_text());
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
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nNumberOfLinks != 1) {
        CloseHandle(h);
        return std::unexpected(std::string("the partial download is not a private file of this user's"));
    }
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(h, end, nullptr, FILE_END)) {
        std::string text = last_error_text();
        CloseHandle(h);
        return std::unexpected(text);
    }
    return ReplacementFile(reinterpret_cast<std::intptr_t>(h), partial, destination);
}

std::expected<std::uint64_t, std::string> ReplacementFile::size() const {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(handle_), &size)) return std::unexpected(last_error_text());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, std::string> ReplacementFile::truncate() {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN) || !SetEndOfFile(as_handle(handle_)))
        return std::unexpected(last_error_text());
    return {};
}

void ReplacementFile::keep() {
    if (handle_ != invalid) CloseHandle(as_handle(handle_));
    handle_ = invalid;
    committed_ = true;
}

std::expected<void, std::string> ReplacementFile::commit() {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    HANDLE h = as_handle(handle_);
    handle_ = invalid;
    if (!CloseHandle(h)) return std::unexpected(last_error_text());
    // Fails while an earlier installer of the same name is still running, as Windows keeps it open.
    if (!MoveFileExW(partial_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::unexpected(last_error_text());
    committed_ = true;
    return {};
}

}  // namespace quorvel::platform
