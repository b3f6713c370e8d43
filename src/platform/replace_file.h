#pragma once
// The one way a file is replaced: written piece by piece (under a name of its own, readable and
// writable by this user only) beside its destination and put in its place in one step when it
// is complete. A reader never sees half a file, and an older file of the same name stays as it
// was until then.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace quorvel::platform {

// Synced: the bytes reach stable storage before the rename, and the rename itself is made
// durable (the folder flushed on Linux, a write-through move on Windows), so that a power cut
// leaves the old file or the new one: for the vault. Plain: neither, for downloads.
enum class Durability { Plain, Synced };

class ReplacementFile {
public:
    // Creates a new, empty partial file in the destination's folder under a short name of its
    // own (never an existing file, so a planted link is not followed). The error text is the
    // system's.
    static std::expected<ReplacementFile, std::string> create(const std::filesystem::path& destination,
                                                              Durability durability = Durability::Plain);
    // The same, under the caller's name for the partial file; fails when that name exists.
    static std::expected<ReplacementFile, std::string> create_at(const std::filesystem::path& partial,
                                                                 const std::filesystem::path& destination,
                                                                 Durability durability = Durability::Plain);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    // Removes the partial file unless commit() succeeded.
    ~ReplacementFile();

    // Opens a partial file that an earlier, cut-off download left behind, to append to it. Only
    // a regular file of this user's that nobody else may read or write is taken (never a link).
    static std::expected<ReplacementFile, std::string> resume(const std::filesystem::path& partial,
                                                              const std::filesystem::path& destination);

    std::expected<void, std::string> write(std::string_view bytes);
    // The bytes in the partial file so far.
    std::expected<std::uint64_t, std::string> size() const;
    // Empties the partial file, for a download that has to start again from its first byte.
    std::expected<void, std::string> truncate();
    // Closes the partial file and leaves it where it is, for a later download to resume.
    void keep();
    // Closes the partial file and renames it over the destination, replacing what was there;
    // with Durability::Synced, flushed before and after as described there.
    std::expected<void, std::string> commit();

    const std::filesystem::path& partial_path() const { return partial_; }

private:
    ReplacementFile(std::intptr_t handle, std::filesystem::path partial, std::filesystem::path destination,
                    Durability durability)
        : handle_(handle),
          partial_(std::move(partial)),
          destination_(std::move(destination)),
          durability_(durability) {}
    void discard();

    FileHandle handle_;
    std::filesystem::path partial_;
    std::filesystem::path destination_;
    Durability durability_ = Durability::Plain;
    bool committed_ = false;
};

// A small file's whole content put in place in one step; the error text names the file and says
// what failed ("cannot write ...", "cannot put ... in place").
std::expected<void, std::string> replace_file_with(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace quorvel::platform
