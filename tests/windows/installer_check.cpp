// Authenticode through WinVerifyTrust, the start of a program with CreateProcessW, and the
// installer module's start path that joins the two. The programs are marker_child.exe, built
// beside this check, and its copy signed with a test CA at build time (sign_test_copy.sh).
// Wine accepts any well-formed signature whatever its chain, so untrusted chains are left to
// real Windows; a missing signature and a changed byte are refused here as there.
#include <windows.h>

#include <atomic>
#include <string>

#include "apps_manager/installer.h"
#include "check.h"
#include "platform/process.h"
#include "platform/signature.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;
namespace {

std::filesystem::path unsigned_child() { return program_dir() / "marker_child.exe"; }
std::filesystem::path signed_child() { return program_dir() / "marker_child_signed.exe"; }

std::filesystem::path copy_to(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

// One byte in the middle of the image changed: inside the hashed code, away from the header
// and from the certificate table at the end.
std::filesystem::path tampered_copy(const std::filesystem::path& to) {
    std::string bytes = read_text(signed_child());
    bytes[bytes.size() / 3] ^= 0x01;
    write_text(to, bytes);
    return to;
}

std::filesystem::path marker(const std::filesystem::path& program, const char* suffix) {
    return std::filesystem::path(program.wstring() + std::filesystem::path(suffix).wstring());
}

std::string marker_line(const std::string& text, const std::string& key) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Folder names as Windows compares them: ASCII case ignored, a trailing separator ignored.
bool same_text_path(std::string a, std::string b) {
    for (std::string* s : {&a, &b}) {
        while (!s->empty() && s->back() == '\\') s->pop_back();
        for (char& c : *s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return a == b;
}

// Lets a started child end and waits for it, so no program outlives the group.
void release(const std::filesystem::path& program) {
    write_text(marker(program, ".release"), "");
    wait_for_file(marker(program, ".finished"), 10000);
}

}  // namespace

void signature_cases() {
    const auto dir = work_dir("signature");
    struct Case {
        const char* what;
        std::filesystem::path file;
        bool accepted;
        const char* says;  // part of the refusal text
    };
    write_text(dir / "readme.exe", "not a program\r\n");
    const Case cases[] = {
        {"a signed program is accepted", signed_child(), true, ""},
        {"an unsigned program is refused", unsigned_child(), false, "no signature"},
        {"a signed program with one changed byte is refused", tampered_copy(dir / "tampered.exe"), false,
         "changed after it was signed"},
        {"a text file is refused", dir / "readme.exe", false, "not a Windows program"},
        {"a missing file is refused", dir / "missing.exe", false, ""},
    };
    for (const Case& c : cases) {
        auto verdict = verify_authenticode(c.file, std::nullopt);
        const std::string detail = verdict ? "accepted" : verdict.error();
        check(verdict.has_value() == c.accepted && (verdict || detail.find(c.says) != std::string::npos), c.what,
              detail);
        if (!verdict)
            check(detail.find(c.file.filename().string()) == std::string::npos,
                  std::string(c.what) + ": the text names no file");
    }
}

void process_cases() {
    const auto dir = work_dir("process");
    const auto program = copy_to(unsigned_child(), dir / L"stand-in installer \u00e9.exe");
    const std::string tag = "inherited-" + std::to_string(GetCurrentProcessId());
    SetEnvironmentVariableW(L"QUORVEL_CHECK_TAG", std::filesystem::path(tag).c_str());
    wchar_t old_cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, old_cwd);
    SetCurrentDirectoryW(dir.c_str());

    const ULONGLONG before = GetTickCount64();
    auto started = start_windows_program(program);
    const ULONGLONG took = GetTickCount64() - before;
    const bool finished_at_return = std::filesystem::exists(marker(program, ".finished"));
    SetCurrentDirectoryW(old_cwd);

    check(started.has_value(), "CreateProcessW starts the program", started ? "" : started.error());
    std::atomic<bool> heard_end = false;
    if (started) (*started)->when_ended([&heard_end] { heard_end = true; });
    // The child waits for a release file that nobody has written yet: a start that waited for
    // it would have taken 30 s.
    check(!finished_at_return && took < 10000, "the start returns while the program still runs",
          std::to_string(took) + " ms");
    check(wait_for_file(marker(program, ".started"), 20000), "the program's marker appears afterwards");
    check(!std::filesystem::exists(marker(program, ".finished")), "the program is still running after it wrote it");
    const std::string seen = read_text(marker(program, ".started"));
    check(marker_line(seen, "argc") == "1", "it gets no arguments", marker_line(seen, "cmd"));
    check(marker_line(seen, "tag") == tag, "it inherits this program's environment");
    check(same_text_path(marker_line(seen, "cwd"), dir.string()), "it starts in this program's working folder",
          marker_line(seen, "cwd"));
    check(!heard_end, "no end is reported while it runs");
    release(program);
    check(std::filesystem::exists(marker(program, ".finished")), "and it ends on its own once released");
    for (int i = 0; i < 1000 && !heard_end; ++i) Sleep(20);
    check(heard_end, "its end is reported by the thread that waits for it");
    // An ended process stays openable by its id for as long as anybody holds a handle to it.
    const DWORD pid = static_cast<DWORD>(std::stoul("0" + marker_line(seen, "pid")));
    if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
    // The system lets go of its own references shortly after the end.
    bool gone = false;
    for (int i = 0; i < 250 && pid != 0 && !gone; ++i) {
        HANDLE leftover = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        gone = leftover == nullptr;
        if (leftover) {
            CloseHandle(leftover);
            Sleep(20);
        }
    }
    check(gone, "no handle to the ended program is left open");
    SetEnvironmentVariableW(L"QUORVEL_CHECK_TAG", nullptr);

    auto missing = start_windows_program(dir / "missing.exe");
    check(!missing && !missing.error().empty(), "a missing program fails with the system's text",
          missing ? "" : missing.error());
    write_text(dir / "readme.exe", "not a program\r\n");
    auto not_a_program = start_windows_program(dir / "readme.exe");
    check(!not_a_program, "a file that is no program fails", not_a_program ? "" : not_a_program.error());
}

void installer_start_cases() {
    const auto dir = work_dir("installer");
    struct Case {
        const char* what;
        std::filesystem::path file;
        bool started;
    };
    const Case cases[] = {
        {"an unsigned installer", copy_to(unsigned_child(), dir / "unsigned-setup.exe"), false},
        {"a signed installer changed after signing", tampered_copy(dir / "tampered-setup.exe"), false},
        {"a signed installer", copy_to(signed_child(), dir / "signed-setup.exe"), true},
    };
    for (const Case& c : cases) {
        auto result = apps_manager::start_installer(c.file, std::nullopt);
        const std::string detail = result ? "started" : result.error();
        if (c.started) {
            check(result.has_value(), std::string(c.what) + " is started", detail);
            check(wait_for_file(marker(c.file, ".started"), 20000), std::string(c.what) + " runs");
            release(c.file);
        } else {
            check(!result && detail.find(c.file.string()) != std::string::npos &&
                      detail.find("signature could not be verified") != std::string::npos,
                  std::string(c.what) + " is refused with a message naming the file", detail);
            // A start attempt would have produced the marker well within this wait.
            check(!wait_for_file(marker(c.file, ".started"), 3000), std::string(c.what) + " never runs");
            check(std::filesystem::exists(c.file), std::string(c.what) + " is left where it was downloaded");
        }
    }
}

}  // namespace quorvel::wincheck
