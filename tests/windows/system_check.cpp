// The monitors' sources (idle time, volumes), the folders, and the small facilities.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "check.h"
#include "platform/exit_signal.h"
#include "platform/idle_time.h"
#include "platform/os_info.h"
#include "platform/program_files.h"
#include "platform/system_language.h"
#include "platform/temp_folder.h"
#include "platform/user_dirs.h"
#include "platform/volumes.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;
namespace {

// Compares the platform functions for idle time, volumes, folders and interface language with
// answers taken straight from Win32 calls or the environment. The case functions are independent
// of each other and print some measured values, so that a failure can be judged from the output.
// The folder cases change TMP for the whole process and put it back before they go on. In the
// comparisons an unset environment variable reads as an empty string.
std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n ? std::wstring(buffer, n) : std::wstring();
}

// Paths compared as Windows does: without regard to case, trailing separators ignored.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::wstring x = a.wstring(), y = b.wstring();
    while (!x.empty() && x.back() == L'\\') x.pop_back();
    while (!y.empty() && y.back() == L'\\') y.pop_back();
    // The ordinal comparison folds case without the user's locale, so the result doesn't change
    // with the language settings. A length of -1 means up to the terminator.
    return CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// Measures twice around a sleep, so it holds only if nobody uses the keyboard or mouse of the
// session meanwhile; input would set the idle time back.
void idle_time_cases() {
    // Nobody touches Wine's keyboard here, so the idle time only grows, by about the time slept.
    const std::uint64_t first = idle_millis();
    Sleep(400);
    const std::uint64_t second = idle_millis();
    std::printf("   idle %llu ms, then %llu ms\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
    // GetLastInputInfo's tick is the session's last input (Wine: the prefix's start at the
    // latest), so the value stays below the tick count and far below the 49.7-day wrap.
    check(second < 0x80000000ULL, "the idle time is below 2^31 ms, not a wrapped negative difference",
          std::to_string(second));
    // The tick count is read after the idle time was taken, so it can only be equal or later,
    // barring its wrap.
    check(second <= GetTickCount(), "the idle time is no longer than the system's uptime");
    // The margin below 400 ms allows for the coarse system tick, the one above for a slow machine.
    // With a first value of 1000, the second may lie between 1300 and 6000.
    check(second >= first + 300 && second <= first + 5000, "the idle time grows by the time slept without input",
          std::to_string(first) + " -> " + std::to_string(second));
}

void volume_cases() {
    const auto mounts = list_mounts();
    for (const Mount& m : mounts)
        std::printf("   %s%s\n", m.mount_text.c_str(), m.local_disk ? "" : " (not a local disk)");
    // Points into mounts, which is const and lives to the end of the function, so the pointer
    // stays valid.
    const Mount* c = nullptr;
    for (const Mount& m : mounts)
        if (m.mount_text == "C:\\") c = &m;
    check(c != nullptr && c->local_disk, "the list holds C:\\, the drive of the Wine prefix, as a local disk");
    // A missing drive has already failed the check above; this only keeps the null pointer from
    // being used.
    if (c) {
        check(c->mount_path == std::filesystem::path(L"C:\\"), "its mount path is the drive root");
        auto space = disk_space(c->mount_path);
        // The lower bound, 64 << 20, is 67,108,864 bytes.
        check(space && space->total_bytes >= (64ULL << 20) && space->free_bytes > 0 &&
                  space->free_bytes <= space->total_bytes,
              "its size is plausible: at least 64 MiB, free bytes within it");
        ULARGE_INTEGER available{}, total{}, total_free{};
        // Asks through a folder on the drive instead of its root. Only the total is compared,
        // because the free space can change between the two calls.
        GetDiskFreeSpaceExW(L"C:\\Windows\\", &available, &total, &total_free);
        check(space && space->total_bytes == total.QuadPart, "its size is that of the file system under C:\\Windows");
    }
    check(!disk_space(L"Q:\\no\\such\\drive\\").has_value(), "a drive that does not exist has no size");
    std::set<std::string> seen;
    bool unique = true, kinds = true;
    for (const Mount& m : mounts) {
        // insert stands left of &&, so it runs for every entry. Its second member is false for a
        // text seen before, and unique then stays false for the rest of the loop.
        unique = seen.insert(m.mount_text).second && unique;
        // GetDriveTypeW wants a root path with its trailing backslash, so this also depends on the
        // form of mount_path.
        const UINT type = GetDriveTypeW(m.mount_path.c_str());
        kinds = kinds && m.local_disk == (type == DRIVE_FIXED || type == DRIVE_REMOVABLE);
    }
    check(unique, "one entry per mount path");
    check(kinds, "fixed and removable drives count as local disks, every other kind does not");
}

// The order matters: the plain answer is checked first, then TMP is moved and restored, and only
// after that come the data folders.
void folder_cases() {
    auto temp = temp_folder();
    check(temp && temp->is_absolute() && std::filesystem::is_directory(*temp), "the temporary folder exists",
          temp ? temp->string() : temp.error());
    // Looked up at run time, because older Windows versions lack this function and a direct import
    // would keep the program from starting there. The result only goes into the printed line.
    const bool has_temp_path2 = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr;
    std::printf("   GetTempPath2W %s\n", has_temp_path2 ? "present" : "absent: GetTempPathW answers");
    // Windows looks at TMP before TEMP, and the two may differ, so a match with either is
    // accepted.
    if (temp) check(same_folder(*temp, env(L"TEMP")) || same_folder(*temp, env(L"TMP")), "it is %TEMP%");

    // Both functions take the folder from TMP first: a changed TMP moves the downloads.
    const auto moved = work_dir("temp-moved");
    const std::wstring old_tmp = env(L"TMP");
    SetEnvironmentVariableW(L"TMP", moved.c_str());
    auto followed = temp_folder();
    check(followed && same_folder(*followed, moved), "it follows TMP", followed ? followed->string() : "");
    // A null pointer deletes the variable, which is right when there was none before. Without this
    // step, later code in the process would keep using the moved folder.
    SetEnvironmentVariableW(L"TMP", old_tmp.empty() ? nullptr : old_tmp.c_str());

    auto roaming = roaming_data_dir();
    auto local = local_data_dir();
    check(roaming && same_folder(*roaming, env(L"APPDATA")), "roaming_data_dir is %APPDATA%",
          roaming ? roaming->string() : roaming.error());
    check(local && same_folder(*local, env(L"LOCALAPPDATA")), "local_data_dir is %LOCALAPPDATA%",
          local ? local->string() : local.error());
    check(roaming && local && !same_folder(*roaming, *local) && std::filesystem::is_directory(*roaming) &&
              std::filesystem::is_directory(*local),
          "the two are different folders that exist");
    check(roaming && roaming->wstring().starts_with(env(L"USERPROFILE")) && local &&
              local->wstring().starts_with(env(L"USERPROFILE")),
          "both are in the user's profile");
}

// Each check here stands alone, so new ones can be added in any place.
void misc_cases() {
    check(os_type() == "windows" && !running_as_root(), "os_type gives the UI the word windows; never root");

    check(native_program_path("C:\\Program Files\\ZELBO POS\\ZELBO POS.exe") ==
              std::filesystem::path(L"C:\\Program Files\\ZELBO POS\\ZELBO POS.exe"),
          "a Windows path stays as it is");
    // C3 A9 is one letter in UTF-8, U+00E9. Read through a Western code page it would come out as
    // two characters.
    check(native_program_path("C:\\Program Files\\Z\xC3\xA9lbo").wstring() == L"C:\\Program Files\\Z\u00e9lbo",
          "UTF-8 is turned into UTF-16, not code page text");
    // The second folder exists only on 64-bit Windows, so this check ties the program to such a
    // system.
    check(std::filesystem::is_directory(native_program_path("C:\\Program Files")) &&
              std::filesystem::is_directory(native_program_path("C:\\Program Files (x86)")),
          "the two program folders are found");

    // Session-end requests reach the shell as window messages; there is no descriptor to watch.
    check(!install_exit_signal_handlers().has_value(), "no exit-signal descriptor on Windows");

    // The interface language: the user's first preferred UI language, which on a session with one
    // language is the user's default UI language.
    const std::string language = system_locale_name();
    std::printf("   system locale name %s\n", language.c_str());
    // Starts out as an empty string, so if the call below fails, the comparison with a language
    // that isn't empty fails too.
    wchar_t expected[LOCALE_NAME_MAX_LENGTH] = {};
    // Builds a locale from the language id and turns it into a name: 0x0409 gives en-US.
    LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), expected, LOCALE_NAME_MAX_LENGTH, 0);
    // Widening char by char is right only for ASCII, which the next check makes sure of.
    check(!language.empty() && std::wstring(language.begin(), language.end()) == expected,
          "system_locale_name is the name of the user's interface language", language);
    check(language.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") == std::string::npos,
          "it is a locale name (letters and hyphens), such as en-US or sl-SI", language);
}

}  // namespace quorvel::wincheck
