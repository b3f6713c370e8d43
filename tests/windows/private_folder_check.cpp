// The download folders' trust on Windows: which folders of the download prefix the installer
// module may continue a download in (own_private_folders), which old ones it removes
// (remove_stale_private_folders), the access list make_private_folder gives a new one, and the
// file held from the signature check to the start (HeldFile). Access lists are set with
// SetFileSecurityW. Debian's Wine keeps no security descriptor with a file: it stores the rights
// of the owner and of Everyone as the Unix mode and reads them back from it, so the rows here
// are those a mode can hold; other groups, inherit-only rights, a missing access list and
// another owner are left to real Windows (docs/windows.md).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "check.h"
#include "platform/private_folder.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;
namespace {

constexpr std::string_view prefix = "quorvel-download-";

// The folder's last change moved back by `age`, as if it had been made that long ago.
bool age_folder(const std::filesystem::path& folder, std::chrono::hours age) {
    HANDLE h = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 3600ULL * 10'000'000ULL;
    const FILETIME then{t.LowPart, t.HighPart};
    const bool ok = SetFileTime(h, nullptr, nullptr, &then);
    CloseHandle(h);
    return ok;
}

// The owner and access list of a security descriptor in SDDL ("" keeps what the folder got).
bool set_security(const std::filesystem::path& folder, const std::wstring& sddl) {
    if (sddl.empty()) return true;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (sddl.starts_with(L"O:")) what |= OWNER_SECURITY_INFORMATION;
    const bool ok = SetFileSecurityW(folder.c_str(), what, sd);
    LocalFree(sd);
    return ok;
}

bool listed(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& folder) {
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

// Rights as the access list shows them: FA full control, 0x2 "create files" alone,
// 0x1200a9 read and execute.
struct AccessCase {
    const char* what;
    std::wstring sddl;  // %ME% is this user's SID
    bool trusted;
};

std::wstring with_me(std::wstring sddl, const std::wstring& me) {
    for (auto at = sddl.find(L"%ME%"); at != std::wstring::npos; at = sddl.find(L"%ME%")) sddl.replace(at, 4, me);
    return sddl;
}

void own_folder_cases(const std::filesystem::path& dir, const std::wstring& me) {
    const AccessCase cases[] = {
        {"the user alone", L"O:%ME%D:P(A;OICI;FA;;;%ME%)", true},
        {"the user, the system and administrators", L"O:%ME%D:P(A;OICI;FA;;;%ME%)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
         true},
        {"a right denied to Everyone", L"O:%ME%D:P(D;OICI;FA;;;WD)(A;OICI;FA;;;%ME%)", true},
        {"Everyone with full control", L"O:%ME%D:P(A;OICI;FA;;;%ME%)(A;OICI;FA;;;WD)", false},
        {"Everyone may create files", L"O:%ME%D:P(A;OICI;FA;;;%ME%)(A;;0x2;;;WD)", false},
        {"Everyone may read", L"O:%ME%D:P(A;OICI;FA;;;%ME%)(A;OICI;0x1200a9;;;WD)", false},
    };
    int n = 0;
    for (const AccessCase& c : cases) {
        const auto folder = dir / (std::string(prefix) + "row-" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        const bool made = set_security(folder, with_me(c.sddl, me));
        check(made, std::string("a folder is given the access list: ") + c.what,
              made ? "" : std::to_string(GetLastError()));
        const bool found = listed(own_private_folders(dir, prefix), folder);
        check(found == c.trusted,
              std::string("a download folder with ") + c.what + (c.trusted ? " is trusted" : " is refused"),
              found ? "listed" : "not listed");
    }
    write_text(dir / (std::string(prefix) + "file"), "not a folder");
    check(!listed(own_private_folders(dir, prefix), dir / (std::string(prefix) + "file")),
          "a file of the name is refused");
    auto made = make_private_folder(dir, prefix);
    check(made && listed(own_private_folders(dir, prefix), *made), "a folder make_private_folder made is trusted",
          made ? "" : made.error());
}

// The new folder's own access list: what it was given, not what the parent would pass on. The
// parent here lets Everyone in, as a shared TMP=C:\Temp would.
void new_folder_cases(const std::filesystem::path& dir, const std::wstring& me) {
    const auto shared = dir / "shared-temp";
    std::filesystem::create_directory(shared);
    set_security(shared, with_me(L"O:%ME%D:P(A;OICI;FA;;;%ME%)(A;OICI;FA;;;WD)", me));
    auto made = make_private_folder(shared, prefix);
    check(made.has_value(), "a private folder is made in a shared parent", made ? "" : made.error());
    if (!made) return;
    check(listed(own_private_folders(shared, prefix), *made), "it lets nobody else in although its parent does");
}

void stale_folder_cases(const std::filesystem::path& dir, const std::wstring& me) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::chrono::hours age;
        std::wstring sddl;
        bool keep_marker;
        bool removed;
    };
    const Case cases[] = {
        {"an old folder of this user's", 48h, L"", false, true},
        {"a new folder of this user's", 1h, L"", false, false},
        {"an old folder of this user's that others may write in", 48h, L"O:%ME%D:P(A;OICI;FA;;;%ME%)(A;OICI;FA;;;WD)",
         false, true},
        {"an old folder holding a partial download", 48h, L"", true, false},
        {"a very old folder holding a partial download", 24h * 8, L"", true, true},
    };
    std::vector<std::filesystem::path> folders;
    int n = 0;
    for (const Case& c : cases) {
        const auto folder = dir / (std::string(prefix) + "stale-" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        write_text(folder / "setup.exe", "MZ");
        if (c.keep_marker) write_text(folder / "resume.json", "{}");
        const bool made = age_folder(folder, c.age) && set_security(folder, with_me(c.sddl, me));
        check(made, std::string("made: ") + c.what, made ? "" : std::to_string(GetLastError()));
        folders.push_back(folder);
    }
    remove_stale_private_folders(dir, prefix, 24h, "resume.json", 24h * 7);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const bool gone = !std::filesystem::exists(folders[i]);
        check(gone == cases[i].removed, std::string(cases[i].what) + (cases[i].removed ? " is removed" : " stays"),
              gone ? "removed" : "still there");
    }
}

}  // namespace

void private_folder_cases() {
    const std::wstring me = this_user_sid();
    check(!me.empty(), "this user's SID is known");
    own_folder_cases(work_dir("own folders"), me);
    new_folder_cases(work_dir("new folder"), me);
    stale_folder_cases(work_dir("stale folders"), me);
}

// Between the signature check and the start nobody may change the file: a writer, a deleter and
// a rename from other handles are refused while it is held; readers are let in (the loader, the
// signature check); once let go, the same attempts succeed.
void held_file_cases() {
    const auto dir = work_dir("held file");
    const auto file = dir / "setup.exe";
    write_text(file, "MZ the checked installer");
    struct Attempt {
        const char* what;
        bool allowed_while_held;
        bool (*run)(const std::filesystem::path&);
    };
    const Attempt attempts[] = {
        {"a read", true,
         [](const std::filesystem::path& f) {
             HANDLE h = CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
             if (h == INVALID_HANDLE_VALUE) return false;
             CloseHandle(h);
             return true;
         }},
        {"a write", false,
         [](const std::filesystem::path& f) {
             HANDLE h = CreateFileW(f.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
             if (h == INVALID_HANDLE_VALUE) return false;
             DWORD written = 0;
             const bool ok = WriteFile(h, "XX", 2, &written, nullptr) && written == 2;
             CloseHandle(h);
             return ok;
         }},
        {"a delete", false, [](const std::filesystem::path& f) { return DeleteFileW(f.c_str()) != 0; }},
        {"a rename", false,
         [](const std::filesystem::path& f) {
             const auto other = f.parent_path() / "renamed.exe";
             if (!MoveFileExW(f.c_str(), other.c_str(), 0)) return false;
             return MoveFileExW(other.c_str(), f.c_str(), 0) != 0;
         }},
    };
    {
        auto held = HeldFile::open(file);
        check(held.has_value(), "the file is held", held ? "" : held.error());
        for (const Attempt& a : attempts) {
            const bool done = a.run(file);
            const DWORD error = GetLastError();
            check(done == a.allowed_while_held,
                  std::string(a.what) + (a.allowed_while_held ? " is let in" : " is refused") + " while it is held",
                  done ? "done" : "error " + std::to_string(error));
        }
        check(read_text(file) == "MZ the checked installer", "the held file is unchanged");
    }
    for (const Attempt& a : attempts) {
        if (a.allowed_while_held) continue;
        if (!std::filesystem::exists(file)) write_text(file, "MZ the checked installer");
        check(a.run(file), std::string(a.what) + " succeeds once it is let go");
    }
}

}  // namespace quorvel::wincheck
