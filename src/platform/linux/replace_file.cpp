#include "platform/replace_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utf8_path.h"
#include "platform/linux/write_all.h"
namespace quorvel::platform {
namespace {

std::string system_error_text(int err) { return std::string(std::strerror(err)); }

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char buf[64];
    std::snprintf(buf, sizeof buf, ".part-%d-%u-%llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(now) & 0xffffffULL);
    return buf;
}

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& destination) {
    const std::filesystem::path dir = destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so that a destination name of up to 255 bytes still works.
        std::filesystem::path partial = dir / path_from_utf8(unique_suffix());
        // Readable and writable by this user only, whatever the umask: the file is a program
        // that will be started.
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return ReplacementFile(fd, std::move(partial), destination);
        if (errno != EEXIST) return std::unexpected(system_error_text(errno));
    }
    return std::unexpected(system_error_text(EEXIST));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : handle_(other.handle_),
      partial_(std::move(other.partial_)),
      destination_(std::move(other.destination_)),
      committed_(other.committed_) {
    other.handle_ = invalid;
    other.committed_ = true;  // nothing left for the moved-from object to remove
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        handle_ = other.handle_;
        partial_ = std::move(other.partial_);
        destination_ = std::move(other.destination_);
        committed_ = other.committed_;
        other.handle_ = invalid;
        other.committed_ = true;
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
    handle_ = invalid;
    if (!committed_ && !partial_.empty()) ::unlink(partial_.c_str());
    committed_ = true;
}

std::expected<ReplacementFile, std::string> ReplacementFile::resume(const std::filesystem::path& partial,
                                                                   const std::filesystem::path& destination) {
    int fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        st.st_nlink != 1) {
        ::close(fd);
        return std::unexpected(std::string("the partial download is not a private file of this user's"));
    }
    return ReplacementFile(fd, partial, destination);
}

std::expected<std::uint64_t, std::string> ReplacementFile::size() const {
    struct stat st {};
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(system_error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> ReplacementFile::truncate() {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    if (::ftruncate(static_cast<int>(handle_), 0) != 0 || ::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0)
        return std::unexpected(system_error_text(errno));
    return {};
}

void ReplacementFile::keep() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
    handle_ = invalid;
    committed_ = true;
}

std::expected<void, std::string> ReplacementFile::write(std::string_view bytes) {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    if (int err = write_all(static_cast<int>(handle_), bytes.data(), bytes.size()))
        return std::unexpected(system_error_text(err));
    return {};
}

std::expected<void, std::string> ReplacementFile::commit() {
    if (handle_ == invalid) return std::unexpected(std::string("file is not open"));
    const int fd = static_cast<int>(handle_);
    handle_ = invalid;
    // close() is where a full disk on some file systems finally shows.
    if (::close(fd) != 0) return std::unexpected(system_error_text(errno));
    if (::rename(partial_.c_str(), destination_.c_str()) != 0) return std::unexpected(system_error_text(errno));
    committed_ = true;
    return {};
}

}  // namespace quorvel::platform
