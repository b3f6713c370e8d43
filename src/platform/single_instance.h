#pragma once
// What keeping one instance per user needs from the system: folders that only this user can
// write, a lock that ends with the process holding it (a crash included), and the user at the
// other end of a local connection.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace quorvel::platform {

// Linux: $XDG_RUNTIME_DIR, accepted only when it names a folder that belongs to this user and is
// closed to everyone else (mode 0700); nothing when it is not set. Windows has no such folder.
std::expected<std::optional<std::filesystem::path>, std::string> user_runtime_dir();

// Makes the folder (not its parents) closed to everyone else, or accepts an existing one only
// when it is a real folder, not a link, that belongs to this user and (on Linux) is closed to
// everyone else. The error says why a folder was refused.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Tells two logons of the same user apart in names that every logon shares: "session-N" on
// Windows, where pipe names are global; empty on Linux, where the endpoint lies in the user's
// own folders.
std::string logon_session_tag();

// The name a local server in the private folder dir listens on: a socket in that folder on
// Linux; on Windows a pipe named after the stem alone, since pipes live in a namespace of their
// own.
std::string local_endpoint(const std::filesystem::path& dir, std::string_view stem);

// What a local server listens on, or a client connects to, for an endpoint that local_endpoint
// named; keep it while the address is in use. Linux: a socket's address holds at most 107 bytes,
// which the path of a deep runtime or data folder passes; such an endpoint is reached through its
// folder held open, as /proc/self/fd/N/<name>, so that the socket stays in its private folder
// whatever the length of that folder's path. Windows: the pipe's name as it is.
class EndpointAddress {
public:
    static std::expected<EndpointAddress, std::string> of(const std::string& endpoint);
    const std::string& text() const { return text_; }

private:
    EndpointAddress(FileHandle folder, std::string text) : folder_(std::move(folder)), text_(std::move(text)) {}
    FileHandle folder_;
    std::string text_;
};

// An exclusive lock on a file. The holder may leave a short note in the file (where it can be
// reached), which others read without the lock.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock when nobody holds it; held() then tells. An error when the file cannot be
    // opened or is not this user's own file.
    static std::expected<InstanceLock, std::string> try_lock(const std::filesystem::path& file);
    bool held() const { return handle_ != invalid; }
    // Replaces the note; only the holder writes.
    std::expected<void, std::string> write_note(std::string_view note);

private:
    static constexpr std::intptr_t invalid = -1;
    explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = invalid;
};

// The note the lock's holder left; empty when there is none or the file cannot be read.
std::string read_lock_note(const std::filesystem::path& file);

// Whether the process at the other end of a connected local socket runs as this user (on
// Windows also in this logon session). Linux: the descriptor of a Unix socket, either end.
// Windows: the handle of either end of a named pipe; the server end asks about the client, the
// client end about the server.
std::expected<bool, std::string> peer_is_this_user(std::intptr_t native_handle);

// The process id at the other end of the same kinds of connection.
std::expected<unsigned long, std::string> peer_process_id(std::intptr_t native_handle);

}  // namespace quorvel::platform
