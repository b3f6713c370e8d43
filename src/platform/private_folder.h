#pragma once
// Folders of their own for downloaded installers: each download gets a new one that only this
// user can enter, so nobody else can plant, swap or block the file between its check and its
// start, and two downloads of the same name never meet.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// Makes a new, empty folder named prefix + a random part under parent. Linux: mkdtemp (mode 0700,
// owned by this user). Windows: owned by this user, with an access list of its own that lets in
// only the user, the system and administrators (nothing inherited from the parent, which may be
// a shared folder). The error text is the system's.
std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& parent,
                                                                      std::string_view prefix);

// Removes the folders named prefix* under parent that belong to this user (never a link, never
// somebody else's; Windows asks the folder's owner) and were last changed more than max_age ago,
// with what they hold; a folder that holds an entry named keep_marker is given keep_age instead.
// Whatever cannot be removed stays; nothing is reported.
void remove_stale_private_folders(const std::filesystem::path& parent, std::string_view prefix,
                                  std::chrono::seconds max_age, std::string_view keep_marker = {},
                                  std::chrono::seconds keep_age = {});

// The folders named prefix* under parent that this user may trust with a file to be started:
// Linux: directories (not links) owned by this user with mode 0700 exactly; Windows: directories
// that are not reparse points, owned by this user, whose access list grants rights to nobody but
// the user, the system and administrators.
std::vector<std::filesystem::path> own_private_folders(const std::filesystem::path& parent, std::string_view prefix);

// A file held open for reading from its signature check until its program has been started.
// Windows: opened with FILE_SHARE_READ only, so nobody can write, rename or delete it meanwhile.
// Linux: the private folder already keeps others out; the descriptor is only held.
class HeldFile {
public:
    static std::expected<HeldFile, std::string> open(const std::filesystem::path& path);
    HeldFile(HeldFile&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

private:
    static constexpr std::intptr_t invalid = -1;
    explicit HeldFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = invalid;
};

}  // namespace quorvel::platform
