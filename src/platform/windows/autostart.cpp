/*
 * Registers a program to start at logon through two per-user registry keys: the Run value holds
 * the command line, the StartupApproved value holds Task Manager's record. is_enabled requires the
 * first and lets the second overrule it; enable writes both, Run first, so a failure in between
 * leaves the Run value behind; disable deletes only the first. The three share name_ as the value
 * name and so address the same entry. current_executable stands apart and returns the running
 * program's path.
 */
#include "platform/autostart.h"

#include <windows.h>

#include <vector>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

constexpr wchar_t run_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t approved_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Closes the key on every return path. Don't copy it: both copies would close the same handle.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// Task Manager's "enabled" record: 02 followed by eleven zero bytes.
constexpr BYTE approved_enabled[12] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

std::expected<bool, std::string> Autostart::is_enabled() const {
    const std::wstring name = to_wide(name_);
    Key run;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_READ, &run.h);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    // With no output buffers this only asks whether the value exists; its command line is not
    // compared with executable_ or args_.
    rc = RegQueryValueExW(run.h, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));

    // The Task Manager's record: absent, short or ending in eight zero bytes means enabled.
    Key approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, approved_key, 0, KEY_READ, &approved.h) != ERROR_SUCCESS) return true;
    DWORD size = 0;
    // The first query learns the size, the second fetches the data.
    if (RegQueryValueExW(approved.h, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return true;
    std::vector<BYTE> bytes(size);
    if (size > 0 && RegQueryValueExW(approved.h, name.c_str(), nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return true;
    bytes.resize(size);
    if (bytes.size() < 8) return true;
    // In a 12-byte record this checks bytes 4 to 11, so the leading 02 plays no part.
    for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

std::expected<void, std::string> Autostart::enable() const {
    const std::wstring name = to_wide(name_);
    // The executable's full path and one space before the (empty) argument list joined with spaces.
    std::wstring command = executable_.wstring() + L" ";
    // The command already ends in a space, so the first argument gets no separator.
    for (std::size_t i = 0; i < args_.size(); ++i) command += (i ? L" " : L"") + to_wide(args_[i]);
    Key run;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run.h, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    // The size is in bytes and counts the terminating null: 10 characters give 22 bytes.
    rc = RegSetValueExW(run.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    Key approved;
    rc = RegCreateKeyExW(HKEY_CURRENT_USER, approved_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &approved.h, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    // Overwrites a record that Task Manager may have set to disabled; otherwise is_enabled would
    // still return false.
    rc = RegSetValueExW(approved.h, name.c_str(), 0, REG_BINARY, approved_enabled, sizeof approved_enabled);
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    return {};
}

std::expected<void, std::string> Autostart::disable() const {
    // Only the Run value goes; the Task Manager's record stays, as Windows itself leaves it.
    const std::wstring name = to_wide(name_);
    Key run;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &run.h);
    // A missing key, like a missing value below, means there is nothing to disable and counts as
    // success.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    rc = RegDeleteValueW(run.h, name.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return std::unexpected(error_text(static_cast<unsigned long>(rc)));
    return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(last_error_text());
        // A truncated path returns the full buffer size, so only a smaller count proves that it
        // fitted. Otherwise the buffer doubles, from 260 to 520 and on, and the call is repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quorvel::platform
