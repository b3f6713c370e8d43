// A profile and data folder whose name holds letters of several scripts at once ("Đorđe ✓ 日本"
// and a character outside the Basic Multilingual Plane): no ANSI code page holds them, so any
// conversion through one loses them. The path <-> UTF-8 helper, the files, the folders and start
// with login in such a folder.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "platform/autostart.h"
#include "platform/file.h"
#include "platform/private_folder.h"
#include "platform/replace_file.h"
#include "platform/temp_folder.h"
#include "platform/user_dirs.h"
#include "platform/utf8_path.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;
namespace {

// Runs the path conversion, file, folder and login start functions inside one profile folder with
// this name and checks that no letter is lost on the way. The wide and the UTF-8 constant spell
// the same text and have to be changed together. After the pure conversions, the real folder is
// created, and everything below uses it. TMP and the two per-user folder values in the registry
// are pointed into it for a while, so each is read before it is changed and written back after its
// checks.
const std::wstring name_wide = L"\u0110or\u0111e \u2713 \u65e5\u672c \U0001F600";
// The literal is split before the e because a hex escape takes in every hex digit that follows:
// \x91e would be read as a single escape.
const std::string name_utf8 =
    "\xC4\x90or\xC4\x91"
    "e \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

constexpr wchar_t shell_folders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Returns the text unexpanded, so a value such as one with %USERPROFILE% can be written back as it
// was. On any failure the result is empty and *type keeps the caller's value.
std::wstring read_string(HKEY root, const wchar_t* key, const wchar_t* name, DWORD* type = nullptr) {
    wchar_t buffer[2048];
    // The size counts bytes, 4096 here, not the 2048 characters.
    DWORD size = sizeof buffer;
    DWORD t = 0;
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &t, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    if (type) *type = t;
    return std::wstring(buffer);
}

// Replaces an existing value of that name and creates the key if needed.
void write_string(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value, DWORD type) {
    HKEY k;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
    // A string value's size is in bytes and includes the terminator: "abc" is stored as (3 + 1) *
    // 2 = 8 bytes.
    RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

}  // namespace

// The conversions come first because the later checks use them to compare and print paths; if they
// fail, later failures may only follow from that.
void unicode_path_cases() {
    check(path_from_utf8(name_utf8).native() == name_wide, "UTF-8 text makes the UTF-16 path");
    check(path_to_utf8(std::filesystem::path(name_wide)) == name_utf8, "a UTF-16 path gives its UTF-8 text");
    // The wide literal is split because b is a hex digit and would become part of the escape. The
    // lone D800 has no UTF-8 form, and EF BF BD is U+FFFD.
    check(path_to_utf8(std::filesystem::path(std::wstring(L"a\xd800"
                                                          L"b"))) ==
              "a\xEF\xBF\xBD"
              "b",
          "an unpaired surrogate (NTFS allows it) becomes U+FFFD instead of an exception");
    // The / operator puts in the backslashes, so the expected text has one between each two parts.
    check(path_to_utf8(path_from_utf8("C:\\Users\\" + name_utf8) / "AppData" / path_from_utf8("quorvel.log")) ==
              "C:\\Users\\" + name_utf8 + "\\AppData\\quorvel.log",
          "joined parts keep every letter");

    const std::filesystem::path profile = work_dir("unicode") / name_wide;
    std::filesystem::create_directories(profile);
    check(std::filesystem::is_directory(path_from_utf8(path_to_utf8(profile))),
          "the folder is found again from its text");

    // The vault's and the downloads' file code.
    const auto vault = profile / L".vault.hold";
    // Ends in a zero byte, so the write below passes a view with a length instead of a C string.
    const std::vector<std::uint8_t> bytes = {'P', 'A', 'R', 'T', 'I', 3, 0};
    // The partial file lies in the same folder as the target, which keeps the move within one
    // volume.
    auto synced = ReplacementFile::create_at(profile / L".vault.hold.0a1b2c", vault, Durability::Synced);
    check(synced && synced->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) &&
              synced->commit() && read_whole_file(vault).value_or(std::vector<std::uint8_t>{}) == bytes,
          "a file is written, put in place and read back in the folder");
    auto log = AppendFile::open(profile / L"quorvel.log");
    // The exact comparison needs a log that was absent or empty before, since appending keeps
    // older text.
    check(log && log->write(name_utf8 + "\n").has_value() && read_text(profile / L"quorvel.log") == name_utf8 + "\n",
          "the log file is appended to in the folder");
    {
        // Here create gets only the destination, while create_at above was also told the name of
        // the partial file.
        auto download = ReplacementFile::create(profile / (name_wide + L" setup.exe"));
        check(download && download->write("MZ").has_value() && download->commit().has_value() &&
                  read_text(profile / (name_wide + L" setup.exe")) == "MZ",
              "a download with the name in its file name is put in place");
    }
    auto folder = make_private_folder(profile, "quorvel-");
    check(folder && folder->parent_path() == profile && std::filesystem::is_directory(*folder),
          "a private download folder is made in the folder", folder ? "" : folder.error());

    // %TEMP% in the profile.
    const auto temp_dir = profile / L"Temp";
    std::filesystem::create_directories(temp_dir);
    wchar_t old_tmp[MAX_PATH + 1] = {};
    // The count is 0 when TMP isn't set, and this decides below between writing the old value back
    // and deleting the variable.
    const DWORD had_tmp = GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH + 1);
    SetEnvironmentVariableW(L"TMP", temp_dir.c_str());
    auto temp = temp_folder();
    // Compares only the beginning, since the temporary folder may be reported with a trailing
    // backslash.
    check(temp && path_to_utf8(*temp).starts_with(path_to_utf8(temp_dir)), "the temporary folder keeps the name",
          temp ? path_to_utf8(*temp) : temp.error());
    SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);

    // The per-user folders as Windows resolves them for a profile of that name.
    DWORD local_type = REG_EXPAND_SZ, roaming_type = REG_EXPAND_SZ;
    // Has to be read before the values are overwritten below. The type is kept as well, so that an
    // expandable string goes back as one.
    const std::wstring old_local = read_string(HKEY_CURRENT_USER, shell_folders, L"Local AppData", &local_type);
    const std::wstring old_roaming = read_string(HKEY_CURRENT_USER, shell_folders, L"AppData", &roaming_type);
    const auto local_dir = profile / L"AppData" / L"Local";
    const auto roaming_dir = profile / L"AppData" / L"Roaming";
    std::filesystem::create_directories(local_dir);
    std::filesystem::create_directories(roaming_dir);
    // Changes the current user's real settings, so until they are written back, other lookups of
    // these folders can get the test's paths. The folders were created just before, so the values
    // never name a missing one.
    write_string(HKEY_CURRENT_USER, shell_folders, L"Local AppData", local_dir.native(), REG_EXPAND_SZ);
    write_string(HKEY_CURRENT_USER, shell_folders, L"AppData", roaming_dir.native(), REG_EXPAND_SZ);
    auto local = local_data_dir();
    auto roaming = roaming_data_dir();
    check(local && path_to_utf8(*local) == path_to_utf8(local_dir), "local_data_dir in such a profile",
          local ? path_to_utf8(*local) : local.error());
    check(roaming && path_to_utf8(*roaming) == path_to_utf8(roaming_dir), "roaming_data_dir in such a profile",
          roaming ? path_to_utf8(*roaming) : roaming.error());
    if (!old_local.empty()) write_string(HKEY_CURRENT_USER, shell_folders, L"Local AppData", old_local, local_type);
    if (!old_roaming.empty()) write_string(HKEY_CURRENT_USER, shell_folders, L"AppData", old_roaming, roaming_type);

    // Start with login for a program installed below the profile.
    const std::filesystem::path exe = profile / L"Programs" / L"Quorvel" / L"quorvel.exe";
    // No file is created at this path, so enable must succeed without finding the executable.
    Autostart entry("quorvel-wine-unicode", exe);
    check(entry.enable().has_value(), "enable with the executable in the folder");
    const std::wstring run =
        read_string(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"quorvel-wine-unicode");
    check(run == exe.native() + L" ", "the Run value holds the path letter for letter");
    // && keeps the order: is_enabled has to see the Run value before disable takes it away.
    check(entry.is_enabled().value_or(false) && entry.disable().has_value(), "it reads as enabled and is removed");
}

}  // namespace quorvel::wincheck
