/*
 * Lets one running copy of the program claim a file, and lets either end of a named pipe check
 * that the other end runs as the same user in the same session. The claim is nothing but an open
 * handle: InstanceLock owns it, passes it on when moved and gives it up when destroyed. The holder
 * can leave a note in the file, which others read without taking the lock. Folder and pipe checks
 * both work by comparing SIDs read from process tokens, and their errors carry the system's
 * message.
 */
#include "platform/single_instance.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <vector>

#include "platform/utf8_path.h"
#include "platform/windows/token.h"
#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Failure comes in two forms here: OpenProcess gives null, CreateFileW gives INVALID_HANDLE_VALUE.
// unique_ptr skips null by itself but would hand the second on to be closed like a real handle.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Returns the whole buffer and not just the SID, because the SID pointer in TOKEN_USER leads into
// that same buffer. Empty when the token cannot be opened or read.
std::vector<BYTE> user_of(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    return token_info(token.get(), TokenUser);
}

// The result is good only while the buffer lives unchanged. An empty buffer gives null, which
// EqualSid does not accept, so test for empty before comparing.
PSID sid_in(std::vector<BYTE>& user) {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

DWORD session_of(DWORD process_id) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(process_id, &session)) return MAXDWORD;
    return session;
}

}  // namespace

// An empty optional is a success that says there is no such folder, which callers must tell apart
// from an error.
std::expected<std::optional<std::filesystem::path>, std::string> user_runtime_dir() { return std::nullopt; }

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    // A new folder takes the access list of the user's profile folder it is made in.
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::unexpected("cannot create " + path_to_utf8(dir) + ": " + last_error_text());
    // ERROR_ALREADY_EXISTS is also what a plain file of that name gives, so what stands there has
    // to be looked at before it is used.
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(path_to_utf8(dir) + ": " + last_error_text());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(path_to_utf8(dir) + " is not a folder");
    // A junction or folder link has the directory attribute too and passes the test above. The
    // attributes read are those of the link itself, not of its target.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::unexpected(path_to_utf8(dir) + " is a link, not a folder");

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                        nullptr, nullptr, &descriptor);
    // This call returns its error code and does not set it for GetLastError(), hence error_text()
    // with the code.
    if (error != ERROR_SUCCESS) return std::unexpected(path_to_utf8(dir) + ": " + error_text(error));
    // The owner SID points into this descriptor, so it must stay allocated until the comparisons
    // below are done.
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    // Objects an elevated administrator makes belong to the Administrators group (the token's
    // default owner), not to the user.
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(last_error_text());
    Handle token(raw);
    std::vector<BYTE> user = token_info(token.get(), TokenUser);
    std::vector<BYTE> default_owner = token_info(token.get(), TokenOwner);
    // One match is enough. A buffer that could not be read counts as no match, so with neither
    // readable the folder is refused.
    bool mine =
        (!user.empty() && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) ||
        (!default_owner.empty() && EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(default_owner.data())->Owner));
    if (!mine) return std::unexpected(path_to_utf8(dir) + " belongs to another user");
    return {};
}

std::string logon_session_tag() { return "session-" + std::to_string(session_of(GetCurrentProcessId())); }

std::string local_endpoint(const std::filesystem::path&, std::string_view stem) {
    // Pipe names are shared by all users and sessions; a client asks who serves the pipe before
    // it hands anything over (peer_is_this_user).
    return std::string(stem);
}

std::expected<EndpointAddress, std::string> EndpointAddress::of(const std::string& endpoint) {
    return EndpointAddress(FileHandle(), endpoint);
}

InstanceLock::~InstanceLock() {
    if (held()) CloseHandle(as_handle(handle_));
}

// The source is set to invalid so that its destructor does not close the handle the new object now
// owns.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    // Without this test, assigning a lock to itself would close its own handle and release the
    // lock.
    if (this != &other) {
        if (held()) CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

// There are three outcomes: a held lock, a lock that is not held because another opener has the
// file, and an error for the rest. A caller must therefore ask held() even on success. OPEN_ALWAYS
// creates a missing file but leaves an existing one as it is, so an earlier holder's note stays
// until write_note() replaces it.
std::expected<InstanceLock, std::string> InstanceLock::try_lock(const std::filesystem::path& file) {
    // Write access shared with nobody is the lock: a second opener for writing meets a sharing
    // violation until the holder's handle is closed, which the system does when the process ends.
    // Readers of the note are let in.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) return InstanceLock();
        return std::unexpected("cannot open " + path_to_utf8(file) + ": " + last_error_text());
    }
    return InstanceLock(reinterpret_cast<std::intptr_t>(h));
}

std::expected<void, std::string> InstanceLock::write_note(std::string_view note) {
    if (!held()) return std::unexpected(std::string("the lock is not held"));
    HANDLE h = as_handle(handle_);
    LARGE_INTEGER start{};
    DWORD written = 0;
    // The old note is cut off before the new one is written: "42" put over "12345" would otherwise
    // read "42345". A short write counts as a failure.
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
        !WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &written, nullptr) || written != note.size())
        return std::unexpected(last_error_text());
    return {};
}

std::string read_lock_note(const std::filesystem::path& file) {
    // The holder has the file open for writing, so this open must share writing or it would fail
    // while the lock is held. It asks only for reading, the one access the holder shares.
    Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return {};
    std::string note;
    char buffer[4096];
    DWORD n = 0;
    // The size is tested before each append, so a note can reach 65536 + 4096 = 69632 bytes before
    // reading stops. A read error ends the loop too, and what came before it is returned.
    while (ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr) && n > 0 && note.size() <= 65536)
        note.append(buffer, n);
    return note;
}

std::expected<unsigned long, std::string> peer_process_id(std::intptr_t native_handle) {
    // The server end asks about the client, the client end about the server.
    HANDLE pipe = as_handle(native_handle);
    DWORD flags = 0;
    if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr))
        return std::unexpected("cannot tell which end of the pipe this is: " + last_error_text());
    ULONG peer = 0;
    if (!((flags & PIPE_SERVER_END) ? GetNamedPipeClientProcessId(pipe, &peer)
                                    : GetNamedPipeServerProcessId(pipe, &peer)))
        return std::unexpected("cannot tell who is at the other end of the pipe: " + last_error_text());
    return peer;
}

// False means the peer was identified and is someone else; an error means it could not be
// identified. Neither is a yes.
std::expected<bool, std::string> peer_is_this_user(std::intptr_t native_handle) {
    auto peer_id = peer_process_id(native_handle);
    if (!peer_id) return std::unexpected(peer_id.error());
    const DWORD peer = *peer_id;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, peer));
    if (!process)
        return std::unexpected("cannot look at the process at the other end of the pipe: " + last_error_text());
    std::vector<BYTE> theirs = user_of(process.get());
    std::vector<BYTE> mine = user_of(GetCurrentProcess());
    if (theirs.empty() || mine.empty())
        return std::unexpected("cannot read the user of the process at the other end of the pipe: " +
                               last_error_text());
    // The session is compared as well because one account can be logged on twice: the same SID in
    // sessions 1 and 2 gives false.
    return EqualSid(sid_in(theirs), sid_in(mine)) && session_of(peer) == session_of(GetCurrentProcessId());
}

}  // namespace quorvel::platform
