// Apps benchmark: the cost of "apps_get_apps_with_status" against a local HTTPS distribution
// server, next to the floor of two sequential curl fetches of the same manifests, and the peak
// memory of downloading a large installer. Measurements only; nothing passes or fails.
//
//     apps_bench [--runs N] [--size-mib M]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "apps_manager/apps_manager.h"
#include "apps_manager/installer.h"
#include "contract/config.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. An
// odd count gives the middle value and an even count the mean of the two middle ones: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives 2.5. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A high-water mark for the whole process, in KiB on Linux. It never goes down, so two readings
// show growth only where the later work rose above every earlier peak.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Lays out just enough of an installed application for a status check: an executable holding only
// the letters MZ, and an AIR descriptor with version 1.0.0 and the given label.
void install(const fs::path& prefix, const std::string& folder, const std::string& exe, const std::string& label) {
    fs::path dir = prefix / "drive_c" / "Program Files" / folder;
    fs::create_directories(dir / "META-INF" / "AIR");
    test::write_file(dir / exe, "MZ");
    test::write_file(
        dir / "META-INF" / "AIR" / "application.xml",
        "<application><versionNumber>1.0.0</versionNumber><versionLabel>" + label + "</versionLabel></application>");
}

// Runs in a child process so that its peak resident size is the download's alone.
int download_child(const std::string& url, const std::string& ca, const std::string& dir) {
    ::setenv("TMPDIR", dir.c_str(), 1);
    // Read before the options are built and the download starts, so the difference from the later
    // reading belongs to the download.
    const long before = max_rss_kib();
    http::Options options;
    options.extra_ca_file = fs::path(ca);
    const auto start = Clock::now();
    auto path = apps_manager::download_installer(url, "zelbopos", "big-installer.exe", "big-installer", options);
    const double ms = ms_since(start);
    if (!path) {
        std::cerr << "download failed: " << path.error() << "\n";
        return 1;
    }
    // The parent's fscanf reads these four numbers in this order: peak before, peak after,
    // milliseconds, bytes. Errors go to stderr, so they never mix with the numbers in the pipe.
    std::cout << before << " " << max_rss_kib() << " " << ms << " " << fs::file_size(*path) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program starts itself again in this mode for the download. The three values are the URL,
    // the CA file and the download folder, in the order in which the command line is built further
    // down.
    if (argc == 5 && std::string(argv[1]) == "--download-child") return download_child(argv[2], argv[3], argv[4]);
    int runs = 20;
    unsigned long long size_mib = 200;
    // Flags are read in pairs, so an unknown flag is skipped together with its value, and a last
    // flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    }

    test::TempDir tmp;
    test::HttpsServer server;
    // Both applications get this one manifest. It is newer than what is installed below, 1.4.2
    // against 1.0.0, which is why the loop can insist on an available update.
    const std::string manifest = R"({"versionNumber": "1.4.2", "versionLabel": "5121",
        "platforms": {"windows": {"url": "https://127.0.0.1:1/setup.exe"}}})";
    server.route("/ZELBOPOS/.latest.json", {.body = manifest});
    server.route("/ZELBOOffice/.latest.json", {.body = manifest});
    // The shift turns MiB into bytes: 200 << 20 is 209715200.
    server.route("/big.exe", {.body_size = size_mib << 20});
    ::setenv("WINEPREFIX", (tmp / "prefix").c_str(), 1);
    install(tmp / "prefix", "ZELBO POS", "ZELBOPOS.exe", "5120");
    install(tmp / "prefix", "ZELBO Office", "ZELBO Office.exe", "700");

    auto config = load_config(default_config_json(), std::nullopt);
    if (!config) {
        std::cerr << config.error() << "\n";
        return 1;
    }
    // Only the server address and the extra CA differ from the default configuration, so the check
    // runs against the local server over TLS.
    config->distribution_base_url = server.url("");
    config->tls_extra_ca_file = server.ca_file();

    std::cerr << "apps_bench: " << runs << " runs of each, a " << size_mib << " MiB download\n";
    // Both sides once unrecorded: files in the page cache, the server's threads started.
    apps_manager::get_apps_with_status(*config);
    // The --fail option turns an HTTP error into a non-zero exit, so an error page is not timed as
    // a successful fetch. The single quotes keep paths and URLs whole in the shell.
    const std::string curl = "curl -sS --fail -o /dev/null --cacert '" + server.ca_file().string() + "' ";
    const std::string curl_both = curl + "'" + server.url("/ZELBOPOS/.latest.json") + "' && " + curl + "'" +
                                  server.url("/ZELBOOffice/.latest.json") + "'";
    if (std::system(curl_both.c_str()) != 0) {
        std::cerr << "curl failed\n";
        return 1;
    }

    std::vector<double> ours, floor;
    // The two sides alternate within each round, so a slow spell on the machine tends to touch
    // both rather than only one.
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto cards = apps_manager::get_apps_with_status(*config);
        ours.push_back(ms_since(start));
        // Tested after the time is recorded, so the test costs nothing in the figure. A wrong
        // count or a missing update means that the timed call did not do the intended work, and
        // the run ends.
        if (cards.size() != 2 || !cards[0].status.update_available) {
            std::cerr << "unexpected result: " << apps_manager::describe(cards) << "\n";
            return 1;
        }
        start = Clock::now();
        // The time includes starting the shell and two curl processes as well as the two fetches.
        if (std::system(curl_both.c_str()) != 0) return 1;
        floor.push_back(ms_since(start));
    }

    // The download, in a child of its own.
    fs::create_directories(tmp / "downloads");
    // The link is resolved here because popen runs a shell, in which /proc/self would name another
    // process.
    const std::string child = std::string("'") + fs::canonical("/proc/self/exe").string() + "' --download-child '" +
                              server.url("/big.exe") + "' '" + server.ca_file().string() + "' '" +
                              (tmp / "downloads").string() + "'";
    FILE* pipe = ::popen(child.c_str(), "r");
    long rss_before = 0, rss_after = 0;
    double download_ms = 0;
    unsigned long long bytes = 0;
    // Blocks until the child prints its line or ends. A failed download prints no numbers, so
    // fewer than four fields are read.
    if (!pipe || std::fscanf(pipe, "%ld %ld %lf %llu", &rss_before, &rss_after, &download_ms, &bytes) != 4) {
        std::cerr << "the download child failed\n";
        return 1;
    }
    ::pclose(pipe);

    std::ostringstream table;
    char line[256];
    std::snprintf(line, sizeof line, "%-46s %12s %12s %8s\n", "", "quorvel", "2x curl", "ratio");
    table << line;
    // The ratio divides the two medians: 30 ms against 20 ms prints 1.50, and a value below 1
    // means faster than curl.
    std::snprintf(line, sizeof line, "%-46s %12.2f %12.2f %8.2f\n", "apps_get_apps_with_status, median (ms)",
                  median(ours), median(floor), median(ours) / median(floor));
    table << line;
    std::snprintf(line, sizeof line, "%-46s %12.2f %12.2f\n", "  fastest (ms)",
                  *std::min_element(ours.begin(), ours.end()), *std::min_element(floor.begin(), floor.end()));
    table << line;
    // The shift drops any part of a MiB, so the figure is rounded down.
    std::snprintf(line, sizeof line, "\n%-46s %12llu\n", "download size (MiB)", bytes >> 20);
    table << line;
    std::snprintf(line, sizeof line, "%-46s %12.1f\n", "download time (ms)", download_ms);
    table << line;
    std::snprintf(line, sizeof line, "%-46s %12.1f\n", "peak RSS before the download (MiB)", rss_before / 1024.0);
    table << line;
    std::snprintf(line, sizeof line, "%-46s %12.1f\n", "peak RSS after the download (MiB)", rss_after / 1024.0);
    table << line;
    // The difference of two peaks in KiB, shown in MiB: 20480 before and 28672 after give 8.0.
    // Zero means that the download stayed within the memory already reached.
    std::snprintf(line, sizeof line, "%-46s %12.1f\n", "peak RSS growth (MiB)", (rss_after - rss_before) / 1024.0);
    table << line;
    std::cout << table.str();

    const fs::path results = fs::path(QUORVEL_BENCH_RESULTS_DIR);
    std::error_code ec;
    // The error_code form does not throw when the folder cannot be made; the table is already on
    // stdout by then.
    fs::create_directories(results, ec);
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    // The stamp is in UTC and runs from year to second, so the file names sort by time.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", std::gmtime(&now));
    std::ofstream out(results / ("apps-" + std::string(stamp) + ".txt"));
    out << "runs " << runs << "\n" << table.str() << "\nper run, quorvel (ms):";
    for (double v : ours) out << " " << v;
    out << "\nper run, 2x curl (ms):";
    for (double v : floor) out << " " << v;
    out << "\n";
    return 0;
}
