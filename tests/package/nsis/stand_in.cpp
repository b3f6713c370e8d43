// The program the installer test installs as bin\quorvel.exe, and the helper that test drives
// under Wine (tests/package/nsis/in_wine.sh):
//
//   quorvel.exe --start-child           starts %STAND_IN_CHILD% --wait (as the program starts a
//                                       ZELBO installer) and then runs until ended, at most 5
//                                       minutes; the child's name stays off this command line,
//                                       so the test tells the two apart by their command lines
//   quorvel.exe                         runs until ended, at most 5 minutes, as the program does
//                                       when started with no arguments; first writes its version
//                                       to the file %STAND_IN_STARTED% names, when set, so the
//                                       test sees which version an installer started
//   quorvel.exe --wait                  runs until ended, at most 5 minutes
//   quorvel.exe --version               prints the version it was built as (STAND_IN_VERSION)
//   quorvel.exe --hold FILE SECONDS MARKER  opens FILE for writing with no sharing, as a
//                                       process that has not let go of it yet, creates MARKER
//                                       once it holds it, and lets go after SECONDS or as soon
//                                       as MARKER is removed
//   quorvel.exe --credential own ACCOUNT    writes the generic credential "User" as the program
//                                           does: ACCOUNT as its user name, 32 bytes of key
//   quorvel.exe --credential other         writes "User" as another program would: its own
//                                           user name and a password
//   quorvel.exe --credential show          prints the user name of "User", or "none"
#include <windows.h>

#include <wincred.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef STAND_IN_VERSION
#error "build with -DSTAND_IN_VERSION=\"x.y.z\""
#endif

namespace {

int run_until_ended() {
    Sleep(5 * 60 * 1000);
    return 0;
}

int report_started_and_run() {
    wchar_t report[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"STAND_IN_STARTED", report, MAX_PATH * 2);
    if (n > 0 && n < MAX_PATH * 2) {
        FILE* out = _wfopen(report, L"wb");
        if (!out) return 2;
        std::fprintf(out, "%s\n", STAND_IN_VERSION);
        std::fclose(out);
    }
    return run_until_ended();
}

int hold(const wchar_t* file, int seconds, const wchar_t* marker) {
    HANDLE held = CreateFileW(file, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    HANDLE told = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (told == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(told);
    for (int i = 0; i < seconds * 10 && GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    CloseHandle(held);
    return 0;
}

int start_child() {
    wchar_t program[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"STAND_IN_CHILD", program, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return 2;
    std::wstring command = L"\"" + std::wstring(program) + L"\" --wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 2;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return run_until_ended();
}

int write_credential(const wchar_t* user, std::wstring blob_text, bool raw_key) {
    BYTE key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<wchar_t*>(L"User");
    cred.UserName = const_cast<wchar_t*>(user);
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.CredentialBlobSize = raw_key ? sizeof key : static_cast<DWORD>(blob_text.size() * sizeof(wchar_t));
    cred.CredentialBlob = raw_key ? key : reinterpret_cast<BYTE*>(blob_text.data());
    return CredWriteW(&cred, 0) ? 0 : 3;
}

int show_credential() {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(L"User", CRED_TYPE_GENERIC, 0, &cred)) {
        std::printf("none\n");
        return 0;
    }
    char name[512] = {};
    if (cred->UserName) WideCharToMultiByte(CP_UTF8, 0, cred->UserName, -1, name, sizeof name - 1, nullptr, nullptr);
    std::printf("%s\n", name);
    CredFree(cred);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 1) return report_started_and_run();
    const std::wstring what = argv[1];
    if (what == L"--start-child") return start_child();
    if (what == L"--wait") return run_until_ended();
    if (what == L"--version") {
        std::printf("%s\n", STAND_IN_VERSION);
        return 0;
    }
    if (what == L"--hold" && argc > 4) return hold(argv[2], _wtoi(argv[3]), argv[4]);
    if (what == L"--credential" && argc > 2) {
        const std::wstring kind = argv[2];
        if (kind == L"own" && argc > 3) return write_credential(argv[3], L"", true);
        if (kind == L"other") return write_credential(L"shop-owner@example.com", L"another program's password", false);
        if (kind == L"show") return show_credential();
    }
    return run_until_ended();
}
