#pragma once
// Whole-file reads and the pieces of an atomic replace: a new file written and flushed to stable
// storage under a name of its own, then renamed over the old one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvel::platform {

// The whole file. The error text is the system's.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file exclusively (failing when a file of that name exists), writes the bytes and
// flushes them to stable storage before closing. On a failure after creation the partial file
// is removed again.
std::expected<void, std::string> write_new_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

// Renames from over to, replacing to atomically. Linux also flushes the directory, so that the
// rename itself survives a power cut.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvel::platform
