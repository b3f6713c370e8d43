// What the single instance needs from Windows: a private folder, the lock file with its note,
// the logon session in names, and who serves a named pipe; plus the command line as given.
#include <windows.h>

#include <string>

#include "check.h"
#include "platform/command_line.h"
#include "platform/single_instance.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;

// The steps share one work folder and build on each other: the private folder made first later
// holds the lock file, and one pipe name serves two servers in turn. Most results are
// std::expected, so a check often tests twice: that the call succeeded, and that its answer is the
// wanted one.
void instance_cases() {
    const auto dir = work_dir("instance");
    check(make_private_dir(dir / "private").has_value() && std::filesystem::is_directory(dir / "private"),
          "a private folder is made");
    check(make_private_dir(dir / "private").has_value(), "the user's own folder is accepted again");
    write_text(dir / "a-file", "x");
    auto refused = make_private_dir(dir / "a-file");
    check(!refused && refused.error().ends_with("is not a folder"), "a file is refused",
          refused ? "" : refused.error());
    // "no" does not exist, so creating both levels at once would fail this check.
    check(!make_private_dir(dir / "no" / "parent"), "a folder without its parent is refused");

    check(local_endpoint(dir / "private", "stem") == "stem", "the endpoint is the pipe named after the stem alone");

    const std::string tag = logon_session_tag();
    // The session number is read from the system independently of the tag, so session 1 must give
    // "session-1".
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    check(tag == "session-" + std::to_string(session), "the logon tag names this process's session", tag);

    const auto file = dir / "private" / "x.lock";
    {
        // The inner block bounds the lifetime of both locks; the try after it depends on their
        // destructors having run.
        auto first = InstanceLock::try_lock(file);
        check(first && first->held(), "the first try takes the lock", first ? "" : first.error());
        if (!first) return;
        // The longer note goes first on purpose: overwriting it with "pipe" without cutting the
        // file would leave "pipenger-endpoint-name".
        check(first->write_note("a-longer-endpoint-name").has_value() && first->write_note("pipe").has_value(),
              "the holder writes its note");
        check(read_lock_note(file) == "pipe", "others read the latest note whole", read_lock_note(file));
        // A lock held elsewhere is an ordinary result, not an error: the call yields a value whose
        // held() is false.
        auto second = InstanceLock::try_lock(file);
        check(second && !second->held(), "a second try finds the lock held", second ? "" : second.error());
    }
    auto after = InstanceLock::try_lock(file);
    check(after && after->held(), "the lock ends with its holder's handle");

    // A pipe this process serves: its server is this user in this session.
    const std::wstring pipe = L"\\\\.\\pipe\\quorvel-check-" + std::to_wstring(GetCurrentProcessId());
    // The process id keeps names of parallel runs apart. With at most one instance allowed, the
    // name can be served again only after this one is gone.
    HANDLE server =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    check(server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE, "a pipe and a client of it");
    if (server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE) {
        // The same call works from either end: given the client's handle it judges the server,
        // given the server's handle it judges the client.
        auto same = peer_is_this_user(reinterpret_cast<std::intptr_t>(client));
        check(same && *same, "the pipe's server is this user in this session", same ? "" : same.error());
        auto client_same = peer_is_this_user(reinterpret_cast<std::intptr_t>(server));
        check(client_same && *client_same, "the pipe's client is this user in this session",
              client_same ? "" : client_same.error());
    }
    // Both ends must be closed before the next CreateNamedPipeW, which reuses the name.
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);

    // A client in another process, as a second launch is: the server asks about that process.
    HANDLE listening =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    // echo is built into cmd.exe, so cmd.exe itself opens the pipe for the redirection and the
    // client's id equals child.dwProcessId.
    std::wstring command = L"cmd.exe /c echo launch> " + pipe;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    bool started =
        listening != INVALID_HANDLE_VALUE && CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
    check(started, "another process is started as the pipe's client");
    if (started) {
        // The child may connect before this call; ConnectNamedPipe then returns FALSE with
        // ERROR_PIPE_CONNECTED, which counts as connected.
        bool connected = ConnectNamedPipe(listening, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        auto client_pid = peer_process_id(reinterpret_cast<std::intptr_t>(listening));
        auto same = peer_is_this_user(reinterpret_cast<std::intptr_t>(listening));
        check(connected && client_pid == child.dwProcessId && same && *same,
              "the server identifies a client in another process as this user in this session",
              same ? "client pid " + std::to_string(client_pid.value_or(0)) : same.error());
        WaitForSingleObject(child.hProcess, 10000);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    if (listening != INVALID_HANDLE_VALUE) CloseHandle(listening);
    // This demands an error: a successful call answering false would fail the check.
    check(!peer_is_this_user(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)), "no pipe, no answer");

    // A made-up argv shows which source is used: returning "ignored.exe" would mean the parameters
    // were read.
    char program[] = "ignored.exe";
    char* argv[] = {program, nullptr};
    auto args = command_line_args(1, argv);
    check(!args.empty() && args[0].ends_with(".exe") && args[0] != "ignored.exe",
          "the command line comes from the system, program path first", args.empty() ? "" : args[0]);
}

}  // namespace quorvel::wincheck
