#pragma once
// A file written piece by piece (under a short name of its own, readable and writable by this
// user only) beside its destination and put in its place in one step when
// it is complete: a reader never sees half a file, and an older file of the same name stays as
// it was until then.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

class ReplacementFile {
public:
    // Creates a new, empty partial file in the destination's folder (never an existing one, so
    // a planted link is not followed). The error text is the system's.
    static std::expected<ReplacementFile, std::string> create(const std::filesystem::path& destination);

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
    // Closes the partial file and renames it over the destination, replacing what was there.
    std::expected<void, std::string> commit();

    const std::filesystem::path& partial_path() const { return partial_; }

private:
    ReplacementFile(std::intptr_t handle, std::filesystem::path partial, std::filesystem::path destination)
        : handle_(handle), partial_(std::move(partial)), destination_(std::move(destination)) {}
    void discard();

    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid;
    std::filesystem::path partial_;
    std::filesystem::path destination_;
    bool committed_ = false;
};

}  // namespace quorvel::platform
