#include "platform/replace_file.h"

#include <system_error>
#include <utility>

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
        std::error_code ignored;
        std::filesystem::remove(partial_, ignored);
    }
    committed_ = true;
}

void ReplacementFile::keep() {
    (void)handle_.close();
    committed_ = true;
}

}  // namespace quorvel::platform
