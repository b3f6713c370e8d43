// The Windows platform layer, cross-compiled with mingw-w64 and run under Wine by
// tests/support/with-wine.sh (one private prefix for the whole run). Wine 8 behaves as Windows
// for everything checked here (docs/windows.md says where it does not); real Windows remains
// the final word.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"

namespace quorvel::wincheck {
namespace {

int passes = 0;
int failures = 0;

std::filesystem::path work_root() {
    static const std::filesystem::path root = [] {
        wchar_t buffer[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
        auto dir = std::filesystem::path(std::wstring(buffer, n)) /
                   (L"quorvel-check-" + std::to_wstring(GetCurrentProcessId()));
        std::filesystem::create_directories(dir);
        return dir;
    }();
    return root;
}

struct Group {
    const char* name;
    void (*run)();
};

// In this order: storage, files, the monitors' sources, the installer's path, the resources,
// the HTTP client, the log.
constexpr Group groups[] = {
    {"credential store", credential_cases},
    {"master key in Credential Manager", master_key_cases},
    {"start with login", autostart_cases},
    {"durable files", durable_file_cases},
    {"append files", append_file_cases},
    {"replacement files", replacement_file_cases},
    {"idle time", idle_time_cases},
    {"volumes", volume_cases},
    {"temporary and per-user folders", folder_cases},
    {"a profile named in several scripts", unicode_path_cases},
    {"single instance, command line", instance_cases},
    {"os type, program paths, exit requests", misc_cases},
    {"Authenticode", signature_cases},
    {"starting a program", process_cases},
    {"command lines through a child", command_line_cases},
    {"download folders", private_folder_cases},
    {"the installer held from check to start", held_file_cases},
    {"installer start", installer_start_cases},
    {"installer publishers", publisher_cases},
    {"executable resources", resource_cases},
    {"HTTPS through WinHTTP", http_cases},
    {"standard output closed", closed_output_cases},
};

// Groups run only when named, by a group that needs a fresh process for them.
constexpr Group on_request[] = {
    {"HTTPS with the test CA trusted", http_trusted_cases},
    {"installer downloads with the test CA trusted", download_cases},
    {"the log with standard output closed", closed_output_writer_cases},
};

}  // namespace

void check(bool ok, const std::string& what, const std::string& detail) {
    if (ok) {
        std::printf("ok: %s\n", what.c_str());
        ++passes;
    } else {
        std::printf("FAILED: %s%s%s\n", what.c_str(), detail.empty() ? "" : " -- ", detail.c_str());
        ++failures;
    }
    std::fflush(stdout);
}

std::filesystem::path work_dir(const std::string& name) {
    auto dir = work_root() / name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path program_dir() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

bool wait_for_file(const std::filesystem::path& file, unsigned millis) {
    for (unsigned waited = 0;; waited += 20) {
        if (std::filesystem::exists(file)) return true;
        if (waited >= millis) return false;
        Sleep(20);
    }
}

std::wstring this_user_sid() {
    HANDLE token = nullptr;
    std::wstring out;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    BYTE buffer[256];
    DWORD size = sizeof buffer;
    LPWSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        out = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace quorvel::wincheck

int main(int argc, char** argv) {
    using namespace quorvel::wincheck;
    // Names given: only the groups of those names (a check that needs a fresh process starts
    // the program again for its own group).
    const std::vector<std::string> only(argv + 1, argv + argc);
    for (const Group& g : groups) {
        if (!only.empty() && std::find(only.begin(), only.end(), g.name) == only.end()) continue;
        std::printf("-- %s\n", g.name);
        g.run();
    }
    for (const Group& g : on_request) {
        if (std::find(only.begin(), only.end(), g.name) == only.end()) continue;
        std::printf("-- %s\n", g.name);
        g.run();
    }
    std::error_code ec;
    std::filesystem::remove_all(work_root(), ec);
    std::printf("%d passed, %d failed\n", passes, failures);
    return failures ? 1 : 0;
}
