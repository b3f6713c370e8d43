#pragma once
// An open file of the system's (a descriptor on Linux, a HANDLE on Windows), closed exactly once
// by whoever holds it last. The file classes of this layer each hold one.
#include <cstdint>
#include <utility>

namespace quorvel::platform {

class FileHandle {
public:
    static constexpr std::intptr_t invalid = -1;  // -1 is also Windows' INVALID_HANDLE_VALUE

    FileHandle() = default;
    explicit FileHandle(std::intptr_t value) : value_(value) {}
    FileHandle(FileHandle&& other) noexcept : value_(std::exchange(other.value_, invalid)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            (void)close();
            value_ = std::exchange(other.value_, invalid);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { (void)close(); }

    std::intptr_t get() const { return value_; }
    bool is_open() const { return value_ != invalid; }
    // Closes the file. False when the system reports an error (errno or GetLastError() says
    // which); the handle is given up either way. A closed handle closes again without error.
    bool close();

private:
    std::intptr_t value_ = invalid;
};

}  // namespace quorvel::platform
