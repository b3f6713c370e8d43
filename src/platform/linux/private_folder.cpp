/*
 * Creates, finds and clears folders that share a name prefix under one parent, and holds single
 * files open for reading. Creation and opening report the system's error text, whereas the two
 * directory scans stay silent: an unreadable parent simply ends them.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/utf8_path.h"

namespace quorvel::platform {

std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& parent,
                                                                      std::string_view prefix) {
    // mkdtemp() overwrites the six X characters in this buffer with a unique ending and creates
    // the folder with mode 0700. The parent must already exist.
    std::string templ = path_to_utf8(parent / path_from_utf8(std::string(prefix) + "XXXXXX"));
    if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
    return path_from_utf8(templ);
}

// An empty prefix matches every name, so callers must pass a real one.
void remove_stale_private_folders(const std::filesystem::path& parent, std::string_view prefix,
                                  std::chrono::seconds max_age, std::string_view keep_marker,
                                  std::chrono::seconds keep_age) {
    std::error_code ec;
    const auto now = std::chrono::system_clock::now();
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (!path_to_utf8(path.filename()).starts_with(prefix)) continue;
        struct stat st {};
        // lstat: a link of the right name is left alone, and so is another user's folder.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // A folder's own time changes when entries directly in it are added, removed or renamed,
        // not when a file inside is rewritten.
        const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (now - changed < max_age) continue;
        struct stat marker {};
        // The marker only delays removal. With max_age 1 h and keep_age 24 h, a folder 3 h old
        // stays if marked and goes if not; at 25 h both go.
        if (!keep_marker.empty() && ::lstat((path / path_from_utf8(keep_marker)).c_str(), &marker) == 0 &&
            now - changed < keep_age)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);  // never follows links inside
    }
}

std::vector<std::filesystem::path> own_private_folders(const std::filesystem::path& parent, std::string_view prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (!path_to_utf8(path.filename()).starts_with(prefix)) continue;
        struct stat st {};
        // The mode must be exactly what mkdtemp() sets; a folder with an extra bit, such as 02700,
        // is left out.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 07777) != 0700)
            continue;
        found.push_back(path);
    }
    return found;
}

std::expected<HeldFile, std::string> HeldFile::open(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail if the last path component is a link; O_CLOEXEC keeps the
    // descriptor from programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    return HeldFile(fd);
}

HeldFile::~HeldFile() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
}

}  // namespace quorvel::platform
