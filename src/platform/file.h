#pragma once
// Whole-file reads, and files opened for appending, written with one system call per record so
// that lines from several writers never interleave.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace quorvel::platform {

// The whole file. The error text is the system's.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

class AppendFile {
public:
    AppendFile() = default;

    // Opens the file for appending, creating it when missing. With truncate, it starts empty.
    static std::expected<AppendFile, std::string> open(const std::filesystem::path& path, bool truncate = false);

    // Appends the bytes; the error text is the system's.
    std::expected<void, std::string> write(std::string_view bytes);
    // The file's current size in bytes, or 0 when it cannot be read.
    std::uint64_t size() const;
    bool is_open() const { return handle_.is_open(); }
    void close() { (void)handle_.close(); }

private:
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    FileHandle handle_;
};

}  // namespace quorvel::platform
