/*
 * Reads whole files and writes them so that the contents reach the disk before success is
 * reported. To replace a file durably, a caller first writes the new contents under another name
 * with write_new_file_synced, then moves it over the old one with replace_file. Both names must be
 * on one filesystem, or the rename fails. Errors come back as the system's text for errno.
 */
#include "platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/write_all.h"
namespace quorvel::platform {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(errno_text(errno));
    std::vector<std::uint8_t> out;
    struct stat st {};
    // The size is only a hint for the allocation; the loop reads until end of file, so a file that
    // reports 0 or grows meanwhile is still read.
    if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::expected<void, std::string> write_new_file_synced(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
    // With O_EXCL an existing file makes the open fail and stays untouched; fail, which unlinks,
    // runs only once the file is ours.
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (f.fd < 0) return std::unexpected(errno_text(errno));
    auto fail = [&](int code) -> std::expected<void, std::string> {
        ::close(f.fd);
        f.fd = -1;
        ::unlink(path.c_str());
        return std::unexpected(errno_text(code));
    };
    if (int err = write_all(f.fd, bytes.data(), bytes.size())) return fail(err);
    if (::fsync(f.fd) != 0) return fail(errno);
    int fd = f.fd;
    // Cleared first so that the destructor does not close the number again; closing by hand lets a
    // late write error be reported.
    f.fd = -1;
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(path.c_str());
        return std::unexpected(errno_text(code));
    }
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
    std::filesystem::path dir = to.parent_path();
    // A bare name such as "a.txt" has an empty parent path, which open would reject.
    if (dir.empty()) dir = ".";
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) return std::unexpected(errno_text(errno));
    // The rename has already happened here, so an error means the new file is in place but may not
    // survive a power loss.
    if (::fsync(d.fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace quorvel::platform
