#include "platform/process.h"

#include <windows.h>

#include <thread>

#include "platform/windows/win_text.h"

namespace quorvel::platform {

std::expected<std::shared_ptr<StartedProgram>, std::string> start_windows_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring application = program.wstring();
    // The command line is the program's own quoted path, then the plain arguments as they are.
    std::wstring command_line = L"\"" + application + L"\"";
    for (const std::string& argument : arguments) {
        if (!plain_argument(argument))
            return std::unexpected(std::string("cannot start the installer: argument not allowed"));
        command_line += L" " + std::wstring(argument.begin(), argument.end());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return std::unexpected(last_error_text());
    CloseHandle(info.hThread);
    // The thread owns the process handle until the end, then lets it go. It is never joined: at
    // our own exit it ends with us, while the installer goes on.
    auto started = std::make_shared<StartedProgram>();
    std::thread([process = info.hProcess, started] {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        started->ended();
    }).detach();
    return started;
}

}  // namespace quorvel::platform
