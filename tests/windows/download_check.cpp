// The installer module's download path on Windows: download_installer over WinHTTP against the
// HTTPS test server, into private folders under the real %TEMP%, its progress reports, a
// download stopped part-way (the program quitting) kept and continued with Range and If-Range, and a partial that is
// not continued because its folder is not private or the file changed. Runs in the process that trusts the test CA (see
// http_cases).
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <vector>

#include "apps_manager/installer.h"
#include "check.h"
#include "platform/private_folder.h"
#include "platform/temp_folder.h"
#include "platform/utf8_path.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::wincheck {
using namespace quorvel::apps_manager;
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

constexpr std::uint64_t size = 1'500'000;
// The program quits once this much is on disk; the server sends slowly enough (3 s in all) that
// the rest is still on its way.
constexpr std::uint64_t stop_after = 200'000;
const std::string slow_route = R"(, "rate_bps": 500000)";

// The server's path for a file in its state folder, which this side sees through drive Z:.
std::string linux_path(const std::filesystem::path& windows) {
    std::string text = path_to_utf8(windows);
    if (text.size() > 2 && text[1] == ':') text = text.substr(2);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

void set_routes(const std::filesystem::path& dir, const std::string& routes) {
    write_text(dir / "routes.tmp", routes);
    MoveFileExW((dir / "routes.tmp").c_str(), (dir / "routes.json").c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The route of the installer: version 1 is the server's generated body (byte i is i % 256).
std::string setup_route(const std::string& extra) {
    return R"({"/setup.exe": {"body_size": )" + std::to_string(size) + R"(, "etag": "\"v1\"", "ranges": true)" + extra +
           "}}";
}

bool generated_body(const std::string& bytes) {
    if (bytes.size() != size) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) != i % 256) return false;
    return true;
}

// The server's record of the latest request (the highest "seq": an answer is logged when it
// ends, so a stopped one may come after a later one).
std::string last_transfer(const std::filesystem::path& dir) {
    const std::string log = read_text(dir / "transfers.log");
    std::string latest;
    long best = -1;
    for (std::size_t at = 0; at < log.size();) {
        const auto end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        const auto seq = line.find("\"seq\": ");
        if (seq == std::string::npos) continue;
        const long n = std::strtol(line.c_str() + seq + 7, nullptr, 10);
        if (n > best) {
            best = n;
            latest = line;
        }
    }
    return latest;
}

std::vector<std::filesystem::path> download_folders() {
    auto temp = platform::temp_folder();
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*temp, ec), end; !ec && it != end; it.increment(ec))
        if (path_to_utf8(it->path().filename()).starts_with(download_folder_prefix)) out.push_back(it->path());
    return out;
}

void clear_download_folders() {
    std::error_code ec;
    for (const auto& f : download_folders()) std::filesystem::remove_all(f, ec);
}

// Everyone may write in it, as a folder somebody else prepared would let them.
bool open_to_everyone(const std::filesystem::path& folder) {
    const std::wstring me = this_user_sid();
    const std::wstring text = L"O:" + me + L"D:P(A;OICI;FA;;;" + me + L")(A;OICI;FA;;;WD)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    const bool ok = SetFileSecurityW(
        folder.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        sd);
    LocalFree(sd);
    return ok;
}

struct Reports {
    std::vector<DownloadProgress> seen;
    std::stop_source* stop = nullptr;  // asked to stop once stop_after bytes are on disk
    ProgressFn fn() {
        return [this](const DownloadProgress& p) {
            seen.push_back(p);
            if (stop && p.received >= stop_after) stop->request_stop();
        };
    }
    bool counts_up() const {
        return std::is_sorted(seen.begin(), seen.end(), [](const DownloadProgress& a, const DownloadProgress& b) {
            return a.received < b.received;
        });
    }
};

// A download the program stops part-way, as when it quits: the part stays for the next one.
Reports stopped_download(const std::string& url, const http::Options& options) {
    std::stop_source stop;
    Reports reports;
    reports.stop = &stop;
    http::Options stoppable = options;
    stoppable.cancel = stop.get_token();
    auto result = download_installer(url, "zelbopos", "setup.exe", "app-installer", stoppable, reports.fn());
    check(!result && result.error() == "request cancelled", "a download stopped part-way fails as cancelled",
          result ? path_to_utf8(*result) : result.error());
    return reports;
}

}  // namespace

void download_cases() {
    const std::string port = env("QUORVEL_TEST_HTTPS_PORT");
    const std::filesystem::path dir = env("QUORVEL_TEST_HTTPS_DIR");
    if (port.empty()) {
        check(false, "the HTTPS test server is running");
        return;
    }
    const std::string url = "https://localhost:" + port + "/setup.exe";
    const http::Options options{.timeout = 60s};
    clear_download_folders();

    // Stopped part-way: the part stays, with its record, in a private folder.
    set_routes(dir, setup_route(slow_route));
    const Reports first = stopped_download(url, options);
    const std::uint64_t kept = first.seen.empty() || !first.seen.back().kept ? 0 : first.seen.back().received;
    check(kept >= stop_after && kept < size && first.seen.front().total == size && first.counts_up(),
          "its reports give the size, count up, and the last says the part is kept",
          first.seen.empty() ? "no report" : std::to_string(first.seen.back().received));
    auto folders = download_folders();
    auto temp = platform::temp_folder();
    check(folders.size() == 1 && std::filesystem::exists(folders[0] / resume_record_name),
          "the part and its record stay in one folder under %TEMP%", std::to_string(folders.size()) + " folders");
    check(folders.size() == 1 && temp && platform::own_private_folders(*temp, download_folder_prefix) == folders,
          "that folder is private to this user");

    // Continued from there: one request for the rest, the file whole.
    set_routes(dir, setup_route(""));
    Reports second;
    auto resumed = download_installer(url, "zelbopos", "setup.exe", "app-installer", options, second.fn());
    check(resumed.has_value(), "the next download of the same URL succeeds", resumed ? "" : resumed.error());
    const std::string sent = last_transfer(dir);
    check(kept > 0 && sent.find("\"Range\": \"bytes=" + std::to_string(kept) + "-\"") != std::string::npos &&
              sent.find(R"("If-Range": "\"v1\"")") != std::string::npos &&
              sent.find("\"status\": 206") != std::string::npos,
          "it asks only for the rest, naming the version it holds", sent);
    const bool done = !second.seen.empty() && second.seen.back().done && second.seen.back().received == size;
    check(done && kept > 0 && second.seen.front().resumed_from == kept && second.counts_up(),
          "its reports start from the kept part and end with the whole file",
          second.seen.empty() ? "no report" : std::to_string(second.seen.front().resumed_from));
    check(resumed && generated_body(read_text(*resumed)), "the file is the server's, byte for byte");
    check(download_folders().size() == 1, "the old folder is gone once its part moved on");
    clear_download_folders();

    // A part whose folder anybody may write in is not trusted: the download starts anew.
    set_routes(dir, setup_route(slow_route));
    stopped_download(url, options);
    folders = download_folders();
    const bool part_kept = folders.size() == 1 && std::filesystem::exists(folders[0] / resume_record_name);
    const bool opened = part_kept && open_to_everyone(folders[0]);
    check(part_kept && opened, "a part is kept, and its folder opened to Everyone",
          std::to_string(folders.size()) + " folders, " +
              (part_kept ? "error " + std::to_string(GetLastError()) : "no record"));
    set_routes(dir, setup_route(""));
    auto fresh = download_installer(url, "zelbopos", "setup.exe", "app-installer", options);
    const std::string fresh_sent = last_transfer(dir);
    check(fresh && fresh_sent.find("\"Range\": null") != std::string::npos && generated_body(read_text(*fresh)),
          "a part in a folder others may write in is not continued", fresh ? fresh_sent : fresh.error());
    clear_download_folders();

    // A file that changed on the server since the part was kept: If-Range no longer matches.
    set_routes(dir, setup_route(slow_route));
    stopped_download(url, options);
    write_text(dir / "v2.bin", "version two of the installer");
    set_routes(dir, R"({"/setup.exe": {"body_file": ")" + linux_path(dir / "v2.bin") +
                        R"(", "etag": "\"v2\"", "ranges": true}})");
    auto changed = download_installer(url, "zelbopos", "setup.exe", "app-installer", options);
    check(changed && read_text(*changed) == "version two of the installer",
          "a part of a file that changed since is dropped for the new file whole", changed ? "" : changed.error());
    clear_download_folders();

    set_routes(dir, R"({"/setup.exe": {"status": 404, "body": "no such file"}})");
    auto missing = download_installer(url, "zelbopos", "setup.exe", "app-installer", options);
    check(!missing && missing.error() == "Download failed: " + url + " (404 Not Found)" && download_folders().empty(),
          "a 404 fails with the status and leaves nothing behind", missing ? "" : missing.error());
}

}  // namespace quorvel::wincheck
