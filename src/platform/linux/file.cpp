/*
 * Implements closing, whole-file reads and append-only writes on POSIX descriptors.
 * AppendFile::open makes the descriptor that write and size then use through the handle. Opening,
 * reading and writing report failures as the system's error text, while close returns false and
 * size returns 0.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/linux/write_all.h"
namespace quorvel::platform {

namespace {

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

bool FileHandle::close() {
    if (value_ == invalid) return true;
    // The handle is emptied before the close, so even after a failed close a second call returns
    // true and cannot close a reused number.
    const int fd = static_cast<int>(std::exchange(value_, invalid));
    return ::close(fd) == 0;
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
    FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.is_open()) return std::unexpected(errno_text(errno));
    const int fd = static_cast<int>(file.get());
    std::vector<std::uint8_t> out;
    struct stat st {};
    // Only saves reallocations; the loop below decides the length by reading until end of file.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path, bool truncate) {
    // O_APPEND moves each write to the current end, even if another process has added to the file;
    // truncate empties it once, at opening.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    return AppendFile(fd);
}

std::expected<void, std::string> AppendFile::write(std::string_view bytes) {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    if (int err = write_all(static_cast<int>(handle_.get()), bytes.data(), bytes.size()))
        return std::unexpected(std::string(std::strerror(err)));
    return {};
}

std::uint64_t AppendFile::size() const {
    struct stat st {};
    // A closed handle or a failed fstat gives 0 too, which a caller cannot tell from an empty
    // file.
    if (!handle_.is_open() || ::fstat(static_cast<int>(handle_.get()), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace quorvel::platform
