#pragma once
// Files opened for appending, written with one system call per record so that lines from
// several writers never interleave.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the file for appending, creating it when missing. With truncate, it starts empty.
    static std::expected<AppendFile, std::string> open(const std::filesystem::path& path, bool truncate = false);

    // Appends the bytes; the error text is the system's.
    std::expected<void, std::string> write(std::string_view bytes);
    // The file's current size in bytes, or 0 when it cannot be read.
    std::uint64_t size() const;
    bool is_open() const { return handle_ != invalid; }
    void close();

private:
    static constexpr std::intptr_t invalid = -1;
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = invalid;
};

}  // namespace quorvel::platform
