// A stand-in installer for the start checks. Started, it writes "<own path>.started" (its
// command line, working folder, argument count, process id, the variable QUORVEL_CHECK_TAG and
// every argument as the program reads its own command line, argN=..., one per line, UTF-8), then
// waits up to 30 s for "<own path>.release" to appear and writes "<own path>.finished". So the
// caller can see that it started, that it still runs after the start returned, and what it was
// given.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/command_line.h"

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Written under a temporary name and renamed, so the reader never sees half of it.
void write_marker(const std::wstring& path, const std::string& text) {
    const std::wstring tmp = path + L".tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main(int argc_seen, char** argv_seen) {
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    const std::wstring base(self, n);

    wchar_t cwd[MAX_PATH * 4];
    DWORD cwd_n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    wchar_t tag[256];
    DWORD tag_n = GetEnvironmentVariableW(L"QUORVEL_CHECK_TAG", tag, 256);
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) LocalFree(argv);

    std::string args;
    const auto read = quorvel::platform::command_line_args(argc_seen, argv_seen);
    for (std::size_t i = 0; i < read.size(); ++i) args += "arg" + std::to_string(i) + "=" + read[i] + "\n";
    write_marker(base + L".started", "cmd=" + utf8(GetCommandLineW()) + "\ncwd=" + utf8(std::wstring(cwd, cwd_n)) +
                                         "\nargc=" + std::to_string(argc) +
                                         "\npid=" + std::to_string(GetCurrentProcessId()) +
                                         "\ntag=" + utf8(std::wstring(tag, tag_n < 256 ? tag_n : 0)) + "\n" + args);
    const std::wstring release = base + L".release";
    for (int i = 0; i < 1500 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
    write_marker(base + L".finished", "done\n");
    return 0;
}
