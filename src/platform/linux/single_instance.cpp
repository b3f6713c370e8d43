/*
 * Lets a program find out whether another instance holds its lock, and supplies the folders,
 * socket addresses and peer checks the two need to talk. InstanceLock keeps an flock on a file and
 * can leave a note in it, which read_lock_note reads without taking the lock. user_runtime_dir and
 * make_private_dir accept a folder only if check_private finds it owned by this user and closed to
 * others. local_endpoint names a socket in a folder, and EndpointAddress makes that name fit a
 * socket address.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/write_all.h"
#include "platform/utf8_path.h"

namespace quorvel::platform {
namespace {

std::string system_error(int error) { return std::strerror(error); }

std::string mode_text(mode_t mode) {
    // Four octal digits and the terminator fit easily, since the mask leaves at most 7777; a mode
    // of 0755 gives "0755".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder that belongs to this user and that nobody else may enter or change.
std::expected<void, std::string> check_private(const std::filesystem::path& dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected(path_to_utf8(dir) + " is not a folder");
    if (st.st_uid != ::geteuid())
        return std::unexpected(path_to_utf8(dir) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    // Any permission bit for group or others is refused: 0700 passes, 0750 does not.
    if (st.st_mode & 077)
        return std::unexpected(path_to_utf8(dir) + " is open to other users (mode " + mode_text(st.st_mode) + ")");
    return {};
}

}  // namespace

// Tells three cases apart: no value when the variable is unset or empty, an error when it is set
// but unusable, and otherwise the checked folder.
std::expected<std::optional<std::filesystem::path>, std::string> user_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!value || !*value) return std::nullopt;
    std::filesystem::path dir = path_from_utf8(value);
    if (!dir.is_absolute()) return std::unexpected("XDG_RUNTIME_DIR is not an absolute path: " + path_to_utf8(dir));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(path_to_utf8(dir) + ": " + system_error(errno));
    if (auto ok = check_private(dir, st); !ok) return std::unexpected("XDG_RUNTIME_DIR: " + ok.error());
    return dir;
}

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    // A folder that already exists is fine here, because the checks below apply to it just as to a
    // new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + path_to_utf8(dir) + ": " + system_error(errno));
    struct stat st {};
    // lstat looks at the name itself, where stat would follow a link and describe its target.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(path_to_utf8(dir) + ": " + system_error(errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(path_to_utf8(dir) + " is a link, not a folder");
    return check_private(dir, st);
}

std::string logon_session_tag() { return {}; }

std::string local_endpoint(const std::filesystem::path& dir, std::string_view stem) {
    return path_to_utf8(dir / path_from_utf8(std::string(stem) + ".sock"));
}

std::expected<EndpointAddress, std::string> EndpointAddress::of(const std::string& endpoint) {
    // One byte of sun_path is kept for the terminating zero. On Linux the array has 108 bytes, so
    // an endpoint of 107 is used as it is and one of 108 goes through the folder.
    constexpr std::size_t address_max = sizeof(sockaddr_un::sun_path) - 1;
    if (endpoint.size() <= address_max) return EndpointAddress(FileHandle(), endpoint);
    const std::filesystem::path path = path_from_utf8(endpoint);
    // The folder itself, never a link in its place: a private folder was checked by that name.
    const int fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open " + path_to_utf8(path.parent_path()) + ": " + system_error(errno));
    FileHandle folder(fd);
    // Reaches the folder through its open descriptor, which shortens a long path to something like
    // /proc/self/fd/7/main.sock. "self" and the number mean something only in this process, and
    // only while the descriptor is open.
    std::string address = "/proc/self/fd/" + std::to_string(fd) + "/" + path_to_utf8(path.filename());
    if (address.size() > address_max)
        return std::unexpected("the endpoint's name is too long for a socket address: " +
                               path_to_utf8(path.filename()));
    // The handle travels with the address, because closing the folder would make the address
    // useless.
    return EndpointAddress(std::move(folder), std::move(address));
}

InstanceLock::~InstanceLock() {
    // Closing the descriptor is what gives up the lock; the file itself stays.
    if (held()) ::close(static_cast<int>(handle_));
}

// The source is marked invalid so that its destructor does not close the descriptor that now
// belongs here.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // A lock already held is released before the other one is taken over.
        if (held()) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

// Has three outcomes: a held lock, a lock that is not held because someone else has it, and an
// error. Callers must therefore check held() even on success.
std::expected<InstanceLock, std::string> InstanceLock::try_lock(const std::filesystem::path& file) {
    // There is no O_TRUNC, so a failed attempt leaves the holder's note intact. O_CLOEXEC keeps a
    // program started from here from inheriting the descriptor and with it the lock.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("cannot open " + path_to_utf8(file) + ": " + system_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(path_to_utf8(file) + " is not a file of this user");
    }
    // flock belongs to the open file: it ends when the process does, however it ends.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Kept before close(), which may change errno.
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return InstanceLock();
        return std::unexpected("cannot lock " + path_to_utf8(file) + ": " + system_error(error));
    }
    return InstanceLock(fd);
}

std::expected<void, std::string> InstanceLock::write_note(std::string_view note) {
    if (!held()) return std::unexpected(std::string("the lock is not held"));
    int fd = static_cast<int>(handle_);
    // Empties the file first so that a shorter note leaves no tail of a longer one.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(system_error(errno));
    if (int error = write_all(fd, note.data(), note.size())) return std::unexpected(system_error(error));
    return {};
}

// Returns an empty string if the file cannot be opened. As no lock is taken, a read during
// write_note can find the note empty or incomplete.
std::string read_lock_note(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string note;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The size is tested before appending, so with full reads of 4096 the note stops at 69632
        // bytes: 65536 still passes and one more block is added.
        if (n <= 0 || note.size() > 65536) break;
        note.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return note;
}

// The kernel recorded these credentials when the connection was made; the other side does not send
// them itself.
std::expected<bool, std::string> peer_is_this_user(std::intptr_t native_handle) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(native_handle), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::unexpected("cannot tell who is at the other end: " + system_error(errno));
    return peer.uid == ::geteuid();
}

// The process may have ended since it connected, and its id may then belong to another one.
std::expected<unsigned long, std::string> peer_process_id(std::intptr_t native_handle) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(native_handle), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::unexpected("cannot tell who is at the other end: " + system_error(errno));
    return static_cast<unsigned long>(peer.pid);
}

}  // namespace quorvel::platform
