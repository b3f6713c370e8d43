#include "platform/private_folder.h"

#include <atomic>
#include <optional>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/token.h"
#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

// This process's user and the owner it gives new objects (the same SID, except for an elevated
// administrator, whose objects belong to the Administrators group).
struct TokenSids {
    std::vector<BYTE> user;
    std::vector<BYTE> owner;
    PSID user_sid() { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
    PSID owner_sid() { return reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner; }
};

std::optional<TokenSids> token_sids() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    TokenSids sids{token_info(token, TokenUser), token_info(token, TokenOwner)};
    CloseHandle(token);
    if (sids.user.empty() || sids.owner.empty()) return std::nullopt;
    return sids;
}

bool is_this_user(PSID sid, TokenSids& me) {
    return sid && (EqualSid(sid, me.user_sid()) || EqualSid(sid, me.owner_sid()));
}

// Who may hold any right in such a folder: this user, and the system and administrators, who
// can take any file anyway. CREATOR OWNER only hands the creator's rights on to what the
// creator makes inside.
bool is_trusted(PSID sid, TokenSids& me) {
    return is_this_user(sid, me) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinCreatorOwnerSid);
}

// Read from the folder itself (never through a link): its owner and its access list.
struct FolderSecurity {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    FolderSecurity() = default;
    FolderSecurity(const FolderSecurity&) = delete;
    FolderSecurity& operator=(const FolderSecurity&) = delete;
    ~FolderSecurity() {
        if (descriptor) LocalFree(descriptor);
    }
};

bool read_security(const std::filesystem::path& folder, FolderSecurity& out) {
    HANDLE h = CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD status = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &out.owner, nullptr, &out.dacl, nullptr, &out.descriptor);
    CloseHandle(h);
    return status == ERROR_SUCCESS;
}

bool owned_by_this_user(const std::filesystem::path& folder, TokenSids& me) {
    FolderSecurity security;
    return read_security(folder, security) && is_this_user(security.owner, me);
}

// As the Linux side asks for mode 0700: owned by this user, and nobody else let in. A missing
// access list lets everybody in; a right granted to anybody else, even one inherited only by
// what is made inside, could let that somebody plant or swap an installer.
bool is_private(const std::filesystem::path& folder, TokenSids& me) {
    FolderSecurity security;
    if (!read_security(folder, security) || !is_this_user(security.owner, me) || !security.dacl) return false;
    for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(security.dacl, i, &ace)) return false;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!is_trusted(reinterpret_cast<PSID>(&allowed->SidStart), me)) return false;
    }
    return true;
}

// Full control for this user, the system and administrators, passed on to what is made inside,
// and nothing taken from the parent: the temporary folder may be a shared one (TMP=C:\Temp).
std::optional<std::wstring> private_descriptor_text(TokenSids& me) {
    LPWSTR user = nullptr;
    if (!ConvertSidToStringSidW(me.user_sid(), &user)) return std::nullopt;
    const std::wstring sid(user);
    LocalFree(user);
    return L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

}  // namespace

std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& parent,
                                                                      std::string_view prefix) {
    // The name need not be secret, only new: the access list keeps everybody else out.
    auto me = token_sids();
    if (!me) return std::unexpected(last_error_text());
    auto text = private_descriptor_text(*me);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!text ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return std::unexpected(last_error_text());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    static std::atomic<unsigned> counter{0};
    std::expected<std::filesystem::path, std::string> result = std::unexpected(error_text(ERROR_ALREADY_EXISTS));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = to_wide(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter.fetch_add(1));
        const std::filesystem::path folder = parent / name;
        if (CreateDirectoryW(folder.c_str(), &attributes)) {
            result = folder;
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            result = std::unexpected(last_error_text());
            break;
        }
    }
    LocalFree(descriptor);
    return result;
}

void remove_stale_private_folders(const std::filesystem::path& parent, std::string_view prefix,
                                  std::chrono::seconds max_age, std::string_view keep_marker,
                                  std::chrono::seconds keep_age) {
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = parent / (to_wide(prefix) + L"*");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now_ft{};
    GetSystemTimeAsFileTime(&now_ft);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const unsigned long long limit = static_cast<unsigned long long>(max_age.count()) * 10'000'000ULL;
    const unsigned long long keep_limit = static_cast<unsigned long long>(keep_age.count()) * 10'000'000ULL;
    auto me = token_sids();
    if (!me) {
        FindClose(search);
        return;
    }
    do {
        const bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        const unsigned long long age = ticks(now_ft) - ticks(found.ftLastWriteTime);
        // Somebody else's folder is left alone, as on Linux (an administrator's, a service's).
        if (!folder || link || age < limit || !owned_by_this_user(parent / found.cFileName, *me)) continue;
        if (!keep_marker.empty() && age < keep_limit &&
            GetFileAttributesW((parent / found.cFileName / to_wide(keep_marker)).c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(parent / found.cFileName, ignored);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::vector<std::filesystem::path> own_private_folders(const std::filesystem::path& parent, std::string_view prefix) {
    std::vector<std::filesystem::path> folders;
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = parent / (to_wide(prefix) + L"*");
    auto me = token_sids();
    if (!me) return folders;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return folders;
    do {
        const bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (folder && !link && is_private(parent / found.cFileName, *me)) folders.push_back(parent / found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return folders;
}

std::expected<HeldFile, std::string> HeldFile::open(const std::filesystem::path& path) {
    // Readers are welcome (the signature check, the process loader); writers and deleters are not.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return HeldFile(reinterpret_cast<std::intptr_t>(h));
}

HeldFile::~HeldFile() {
    if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace quorvel::platform
