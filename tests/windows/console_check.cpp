// The program's log lines with nobody reading standard output: a program started from Explorer
// has none, and a console whose reader went away leaves a pipe that takes nothing. The log goes
// through shell_log (to standard output and to the file), so a child of this check writes its
// lines with the output closed in each way, and the file must get every line and the child
// must end.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "check.h"
#include "util/shell_log.h"

namespace quorvel::wincheck {
namespace {

constexpr int line_count = 300;
constexpr const wchar_t* writer_group = L"the log with standard output closed";

struct Child {
    PROCESS_INFORMATION info{};
    bool started = false;
};

// This program again, for the writer group alone, with the given standard streams.
Child start_writer(HANDLE output, DWORD flags) {
    std::wstring command =
        L"\"" + (program_dir() / L"windows_platform_check.exe").wstring() + L"\" \"" + writer_group + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    Child child;
    child.started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &child.info);
    return child;
}

// Waits for the child's end; a child that hangs is ended after a minute and counts as failed.
DWORD finish(Child& child) {
    if (!child.started) return 0x80000000u | GetLastError();
    DWORD code = 1;
    if (WaitForSingleObject(child.info.hProcess, 60000) == WAIT_TIMEOUT) {
        TerminateProcess(child.info.hProcess, 99);
        WaitForSingleObject(child.info.hProcess, 10000);
        code = 0x40000000u;
    } else {
        GetExitCodeProcess(child.info.hProcess, &code);
    }
    CloseHandle(child.info.hThread);
    CloseHandle(child.info.hProcess);
    return code;
}

int lines_in(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    bool make() {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        return true;
    }
    void close_read() {
        if (read) CloseHandle(std::exchange(read, nullptr));
    }
    ~Pipe() {
        close_read();
        if (write) CloseHandle(write);
    }
};

}  // namespace

void closed_output_cases() {
    struct Case {
        const char* what;
        // Starts the writer and does to its output what the row says.
        DWORD (*run)();
    };
    const Case cases[] = {
        {"no standard output at all, as from Explorer",
         [] {
             Child child = start_writer(nullptr, DETACHED_PROCESS);
             return finish(child);
         }},
        {"a pipe whose reader is gone before the first line",
         [] {
             Pipe pipe;
             if (!pipe.make()) return 0x80000000u | GetLastError();
             pipe.close_read();
             Child child = start_writer(pipe.write, 0);
             return finish(child);
         }},
        {"a pipe whose reader goes away after the first lines",
         [] {
             Pipe pipe;
             if (!pipe.make()) return 0x80000000u | GetLastError();
             Child child = start_writer(pipe.write, 0);
             char buffer[256];
             DWORD n = 0;
             ReadFile(pipe.read, buffer, sizeof buffer, &n, nullptr);
             pipe.close_read();
             return finish(child);
         }},
    };
    int row = 0;
    for (const Case& c : cases) {
        const auto dir = work_dir("closed output " + std::to_string(row++));
        SetEnvironmentVariableW(L"QUORVEL_CHECK_LOG_DIR", dir.c_str());
        const DWORD code = c.run();
        SetEnvironmentVariableW(L"QUORVEL_CHECK_LOG_DIR", nullptr);
        const std::string log = read_text(dir / "quorvel.log");
        check(code == 0, std::string("with ") + c.what + ", the program goes on to its end",
              "exit code " + std::to_string(code));
        check(lines_in(log) == line_count &&
                  log.find("line " + std::to_string(line_count - 1) + " of the log\n") != std::string::npos,
              std::string("with ") + c.what + ", every line reaches the log file",
              std::to_string(lines_in(log)) + " lines");
    }
}

// The child's side: the program's log set up as at start-up, then lines written to it.
void closed_output_writer_cases() {
    const wchar_t* dir = _wgetenv(L"QUORVEL_CHECK_LOG_DIR");
    if (!dir) {
        check(false, "QUORVEL_CHECK_LOG_DIR names the log folder");
        return;
    }
    shell_log::Options options;
    options.dir = std::filesystem::path(dir);
    options.max_bytes = 1'000'000;
    auto opened = shell_log::attach(options);
    check(opened.has_value(), "the log file opens", opened ? "" : opened.error());
    for (int i = 0; i < line_count; ++i)
        shell_log::record(shell_log::Level::Info, "check", "line " + std::to_string(i) + " of the log");
}

}  // namespace quorvel::wincheck
