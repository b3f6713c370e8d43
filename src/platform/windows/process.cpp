#include "platform/process.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {

std::expected<void, std::string> start_windows_program(const std::filesystem::path& program) {
    std::wstring application = program.wstring();
    // The command line is the program's own quoted path, so the installer sees no arguments.
    std::wstring command_line = L"\"" + application + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return std::unexpected(last_error_text());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

}  // namespace quorvel::platform
