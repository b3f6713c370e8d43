// Authenticode through WinVerifyTrust, the start of a program with CreateProcessW, and the
// installer module's start path that joins the two. The programs are marker_child.exe, built
// beside this check, and its copy signed with a test CA at build time (sign_test_copy.sh).
// Wine accepts any well-formed signature whatever its chain, so untrusted chains are left to
// real Windows; a missing signature and a changed byte are refused here as there.
#include <windows.h>

#include <atomic>
#include <cctype>
#include <string>
#include <vector>

#include "apps_manager/installer.h"
#include "check.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "platform/utf8_path.h"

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

// Every argument the child read from its own command line, through the program's own code.
std::vector<std::string> child_args(const std::string& marker_text) {
    std::vector<std::string> args;
    for (int i = 0;; ++i) {
        const std::string key = "arg" + std::to_string(i) + "=";
        const auto at = marker_text.find("\n" + key);
        if (at == std::string::npos) return args;
        const auto start = at + 1 + key.size();
        args.push_back(marker_text.substr(start, marker_text.find('\n', start) - start));
    }
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += "[" + a + "]";
    return out;
}

// Starts the child with exactly this command line and returns what it read, once it has ended.
std::vector<std::string> round_trip(const std::filesystem::path& program, std::wstring command_line) {
    std::filesystem::remove(marker(program, ".started"));
    std::filesystem::remove(marker(program, ".finished"));
    write_text(marker(program, ".release"), "");  // it ends as soon as it has written its marker
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return {"CreateProcessW failed: " + std::to_string(GetLastError())};
    WaitForSingleObject(info.hProcess, 30000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return child_args(read_text(marker(program, ".started")));
}

}  // namespace

// The program's own path, quoted as start_windows_program quotes it, and the arguments of a
// command line as the program reads its own (command_line_args), each through a real child.
void command_line_cases() {
    const auto dir = work_dir("command lines");
    struct PathCase {
        const char* what;
        std::filesystem::path name;  // folder and file below dir
    };
    const PathCase paths[] = {
        {"spaces, doubled and leading", L" two  spaces/set up.exe"},
        {"Latin, Cyrillic and CJK letters", L"\u017diga \u0110or\u0111e \u0436/\u65e5\u672c setup.exe"},
        {"a character outside the BMP", L"\U0001F600 folder/setup \U0001F600.exe"},
        {"characters cmd.exe would read", L"a&b ^c %PATH% (1)/setup;x,y=z.exe"},
    };
    for (const PathCase& c : paths) {
        const auto program = dir / c.name;
        std::filesystem::create_directories(program.parent_path());
        copy_to(unsigned_child(), program);
        auto started = start_windows_program(program);
        const bool ran = started && wait_for_file(marker(program, ".started"), 20000);
        const auto args = child_args(read_text(marker(program, ".started")));
        check(ran && args.size() == 1 && args[0] == path_to_utf8(program),
              std::string("a program path with ") + c.what + " reaches it as its one argument",
              started ? joined(args) : started.error());
        release(program);
    }

    // An installer's switches ("/S /UPDATE", as the program's own update starts its installer)
    // reach it as arguments of their own; one that would need quoting is refused and nothing starts.
    {
        const auto installer = copy_to(unsigned_child(), dir / "switch setup.exe");
        auto started = start_windows_program(installer, {"/S", "/UPDATE"});
        const bool ran = started && wait_for_file(marker(installer, ".started"), 20000);
        const auto args = child_args(read_text(marker(installer, ".started")));
        check(ran && args == std::vector<std::string>{path_to_utf8(installer), "/S", "/UPDATE"},
              "an installer's switches reach it after its path", started ? joined(args) : started.error());
        release(installer);
        const auto other = copy_to(unsigned_child(), dir / "switch other.exe");
        auto refused = start_windows_program(other, {"/D=C:\\Program Files\\Q"});
        check(!refused && !wait_for_file(marker(other, ".started"), 2000),
              "an argument that would need quoting is refused and nothing starts",
              refused ? std::string("started") : refused.error());
    }

    const auto program = copy_to(unsigned_child(), dir / "child.exe");
    const std::wstring self = L"\"" + program.wstring() + L"\"";
    struct ArgCase {
        const char* what;
        std::wstring command_line;  // after the program's own quoted path
        std::vector<std::string> args;
    };
    const ArgCase cases[] = {
        {"plain words", L" one two", {"one", "two"}},
        {"spaces inside quotes", L" \"one two\"  \"\"", {"one two", ""}},
        {"escaped quotes", L" \"say \\\"hi\\\"\" a\\\"b", {"say \"hi\"", "a\"b"}},
        {"backslashes before a quote and elsewhere", L" \"C:\\dir\\\\\" C:\\a\\b", {"C:\\dir\\", "C:\\a\\b"}},
        {"non-ASCII text",
         L" \u017diga \"\u65e5\u672c \u0436\" \U0001F600",
         {"\u017diga", "\u65e5\u672c \u0436", "\U0001F600"}},
    };
    for (const ArgCase& c : cases) {
        std::vector<std::string> expected{path_to_utf8(program)};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        const auto got = round_trip(program, self + c.command_line);
        check(got == expected, std::string("a command line with ") + c.what + " is read back argument by argument",
              joined(got) + " instead of " + joined(expected));
    }
}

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

namespace quorvel::wincheck {
namespace {

std::string plain_hex(const std::string& shown) {
    std::string out;
    for (char c : shown)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
    return out;
}

}  // namespace

// The signer WinVerifyTrust reports for the test-signed copy, its name and thumbprint as the
// test CA's tools made them (sign_test_copy.sh), and installer_publishers decided on them. Wine
// accepts the test CA's chain without asking, so the publisher list is what decides here.
void publisher_cases() {
    const auto dir = work_dir("publishers");
    const std::string shown = read_text(program_dir() / "test-ca" / "signer.sha256");  // AB:CD:...
    const std::string thumb = plain_hex(shown);
    check(thumb.size() == 64, "the test publisher's thumbprint is known", shown);
    auto signer = verify_authenticode(signed_child(), std::nullopt);
    check(signer && signer->common_name == "Quorvel Windows Check Publisher", "the signer's common name is read",
          signer ? signer->common_name : signer.error());
    check(signer && signer->sha256 == thumb, "the signer's SHA-256 thumbprint is read, in lower-case hex",
          signer ? signer->sha256 + " instead of " + thumb : signer.error());

    std::string spaced = shown.substr(0, shown.find_last_not_of("\r\n") + 1);
    for (char& c : spaced) c = c == ':' ? ' ' : c;
    struct Case {
        const char* what;
        std::vector<std::string> publishers;
        bool started;
    };
    const Case cases[] = {
        {"no publisher list", {}, true},
        {"the publisher's common name", {"Someone Else", "Quorvel Windows Check Publisher"}, true},
        {"the thumbprint as a viewer shows it", {shown.substr(0, shown.find_last_not_of("\r\n") + 1)}, true},
        {"the thumbprint with spaces", {spaced}, true},
        {"the common name in other letter case", {"quorvel windows check publisher"}, false},
        {"only other publishers", {"Someone Else", std::string(64, '0')}, false},
        {"the CA's name", {"Quorvel Windows Check CA"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto file = copy_to(signed_child(), dir / ("setup-" + std::to_string(n++) + ".exe"));
        auto result = apps_manager::start_installer(file, std::nullopt, c.publishers);
        const std::string detail = result ? "started" : result.error();
        if (c.started) {
            check(result.has_value() && wait_for_file(marker(file, ".started"), 20000),
                  std::string("with ") + c.what + ", the signed installer starts", detail);
            release(file);
        } else {
            check(!result && detail.find("who is not in installer_publishers") != std::string::npos &&
                      detail.find(thumb) != std::string::npos,
                  std::string("with ") + c.what + ", it is refused naming the signer's thumbprint", detail);
            check(!wait_for_file(marker(file, ".started"), 1000), std::string("with ") + c.what + ", it never runs");
        }
    }
}

}  // namespace quorvel::wincheck
