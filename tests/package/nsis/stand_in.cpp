// The program the installer test installs as bin\quorvel.exe, and the helper that test drives
// under Wine (tests/package/nsis/in_wine.sh):
//
//   quorvel.exe --start-child           starts %STAND_IN_CHILD% --wait (as the program starts a
//                                       ZELBO installer) and then runs until ended, at most 5
//                                       minutes; the child's name stays off this command line,
//                                       so the test tells the two apart by their command lines
//   quorvel.exe --wait                  runs until ended, at most 5 minutes
//   quorvel.exe --credential own ACCOUNT    writes the generic credential "User" as the program
//                                           does: ACCOUNT as its user name, 32 bytes of key
//   quorvel.exe --credential other         writes "User" as another program would: its own
//                                           user name and a password
//   quorvel.exe --credential show          prints the user name of "User", or "none"
#include <windows.h>

#include <wincred.h>

#include <cstdio>
#include <string>

namespace {

int run_until_ended() {
    Sleep(5 * 60 * 1000);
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
    const std::wstring what = argc > 1 ? argv[1] : L"";
    if (what == L"--start-child") return start_child();
    if (what == L"--wait") return run_until_ended();
    if (what == L"--credential" && argc > 2) {
        const std::wstring kind = argv[2];
        if (kind == L"own" && argc > 3) return write_credential(argv[3], L"", true);
        if (kind == L"other") return write_credential(L"shop-owner@example.com", L"another program's password", false);
        if (kind == L"show") return show_credential();
    }
    return run_until_ended();
}
