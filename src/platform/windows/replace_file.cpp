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
