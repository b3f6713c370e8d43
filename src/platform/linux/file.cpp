#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/write_all.h"
namespace quorvel::platform {

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    return AppendFile(fd);
}

std::expected<void, std::string> AppendFile::write(std::string_view bytes) {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    if (int err = write_all(static_cast<int>(handle_), bytes.data(), bytes.size()))
        return std::unexpected(std::string(std::strerror(err)));
    return {};
}

std::uint64_t AppendFile::size() const {
    struct stat st {};
    if (handle_ == invalid || ::fstat(static_cast<int>(handle_), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void AppendFile::close() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
    handle_ = invalid;
}

}  // namespace quorvel::platform
