/*
 * Manages the life of a partial file: a move hands over the handle together with the duty to
 * remove the file, and the destructor removes one that was neither committed nor kept. committed_
 * carries that decision, and it is also true for objects that have nothing left to clean up.
 * replace_file_with runs create, write and commit in turn, and its early returns leave the cleanup
 * to the destructor.
 */
#include "platform/replace_file.h"

#include <system_error>
#include <utility>

#include "platform/utf8_path.h"

// What both systems share; opening, writing and the rename are in linux/ and windows/.
namespace quorvel::platform {

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : handle_(std::move(other.handle_)),
      partial_(std::move(other.partial_)),
      destination_(std::move(other.destination_)),
      durability_(other.durability_),
      committed_(std::exchange(other.committed_, true)) {}  // nothing left for the moved-from to remove

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        // This object's own unfinished file has to go before its path is overwritten.
        discard();
        handle_ = std::move(other.handle_);
        partial_ = std::move(other.partial_);
        destination_ = std::move(other.destination_);
        durability_ = other.durability_;
        committed_ = std::exchange(other.committed_, true);
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
    (void)handle_.close();
    if (!committed_ && !partial_.empty()) {
        // The error_code overload does not throw on a failed removal, which matters in the
        // destructor and the noexcept move.
        std::error_code ignored;
        std::filesystem::remove(partial_, ignored);
    }
    committed_ = true;
}

void ReplacementFile::keep() {
    (void)handle_.close();
    // Set without any rename, so that the destructor leaves the partial file on disk.
    committed_ = true;
}

std::expected<void, std::string> replace_file_with(const std::filesystem::path& destination, std::string_view bytes) {
    auto replacement = ReplacementFile::create(destination);
    if (!replacement) return std::unexpected("cannot write " + path_to_utf8(destination) + ": " + replacement.error());
    if (auto written = replacement->write(bytes); !written)
        return std::unexpected("cannot write " + path_to_utf8(destination) + ": " + written.error());
    if (auto done = replacement->commit(); !done)
        return std::unexpected("cannot put " + path_to_utf8(destination) + " in place: " + done.error());
    return {};
}

}  // namespace quorvel::platform
