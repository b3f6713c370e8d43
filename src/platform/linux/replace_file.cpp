/*
 * Writes a file under a temporary name and renames it over the destination on commit, so the
 * destination name shows either the old content or the finished new one. create picks a fresh name
 * beside the destination, create_at takes the caller's name, and resume reopens an earlier partial
 * file. The resulting object holds the open descriptor that size, truncate, write and commit work
 * on. commit closes that descriptor, so it has to come last.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/linux/write_all.h"
#include "platform/utf8_path.h"
namespace quorvel::platform {
namespace {

std::string system_error_text(int err) { return std::string(std::strerror(err)); }

// The process id keeps processes apart and the counter keeps calls within one apart; the clock
// bits help against a leftover from an earlier process with the same id. The longest result is 34
// characters, well inside buf.
std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char buf[64];
    std::snprintf(buf, sizeof buf, ".part-%d-%u-%llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(now) & 0xffffffULL);
    return buf;
}

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create_at(const std::filesystem::path& partial,
                                                                       const std::filesystem::path& destination,
                                                                       Durability durability) {
    // Readable and writable by this user only, whatever the umask: a download is a program that
    // will be started, the vault holds the keys.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    return ReplacementFile(fd, partial, destination, durability);
}

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& destination,
                                                                    Durability durability) {
    // The partial file goes into the destination's own folder because rename cannot cross file
    // systems.
    const std::filesystem::path dir = destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own, so that a destination name of up to 255 bytes still works.
        auto created = create_at(dir / path_from_utf8(unique_suffix()), destination, durability);
        // Only a name clash is worth another try with a new suffix. The error carries text alone,
        // so it is compared with the text for EEXIST.
        if (created || created.error() != system_error_text(EEXIST)) return created;
    }
    return std::unexpected(system_error_text(EEXIST));
}

std::expected<ReplacementFile, std::string> ReplacementFile::resume(const std::filesystem::path& partial,
                                                                    const std::filesystem::path& destination) {
    // O_APPEND makes writes continue after the bytes already there. O_NONBLOCK keeps the open from
    // hanging if the name turns out to be a FIFO.
    int fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written. A link count of 1 means that no second name leads to the same content.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        st.st_nlink != 1) {
        ::close(fd);
        return std::unexpected(std::string("the partial download is not a private file of this user's"));
    }
    return ReplacementFile(fd, partial, destination, Durability::Plain);
}

std::expected<std::uint64_t, std::string> ReplacementFile::size() const {
    struct stat st {};
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    if (::fstat(static_cast<int>(handle_.get()), &st) != 0) return std::unexpected(system_error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> ReplacementFile::truncate() {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    const int fd = static_cast<int>(handle_.get());
    // ftruncate leaves the file offset where it was; without the seek, a later write to a file
    // from create would start with a gap of zeros.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

std::expected<void, std::string> ReplacementFile::write(std::string_view bytes) {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    if (int err = write_all(static_cast<int>(handle_.get()), bytes.data(), bytes.size()))
        return std::unexpected(system_error_text(err));
    return {};
}

std::expected<void, std::string> ReplacementFile::commit() {
    if (!handle_.is_open()) return std::unexpected(std::string("file is not open"));
    const bool synced = durability_ == Durability::Synced;
    if (synced && ::fsync(static_cast<int>(handle_.get())) != 0) {
        // close() may overwrite errno, so the fsync error is kept first.
        const int err = errno;
        (void)handle_.close();
        return std::unexpected(system_error_text(err));
    }
    // close() is where a full disk on some file systems finally shows.
    if (!handle_.close()) return std::unexpected(system_error_text(errno));
    if (::rename(partial_.c_str(), destination_.c_str()) != 0) return std::unexpected(system_error_text(errno));
    // From here on the destination is the new file, so a failed folder flush below is reported
    // although the replacement has taken place.
    committed_ = true;
    if (synced) {
        // The rename lives in the folder: flushed, it survives a power cut.
        std::filesystem::path dir = destination_.parent_path();
        if (dir.empty()) dir = ".";
        FileHandle folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (!folder.is_open() || ::fsync(static_cast<int>(folder.get())) != 0)
            return std::unexpected(system_error_text(errno));
    }
    return {};
}

}  // namespace quorvel::platform
