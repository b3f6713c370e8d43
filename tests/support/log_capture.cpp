/*
 * Gives a test the part of the process log written after the capture was made. The first capture
 * opens the log through a RecordingApp and finds its file among the process's open descriptors;
 * later ones reuse that path. Each capture notes the file's size as its start, and every query
 * reads the file again from there.
 */
#include "support/log_capture.h"

#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "app_log/app_log.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel::test {
namespace {

// The file the process log writes to. An earlier test of the same process may have opened it in
// a folder of its own that is gone by now; the open descriptor still reaches it.
std::filesystem::path find_log_file() {
    const std::string tail = "/roaming/" + std::string(app_identifier) + "/" + std::string(app_log::file_name);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec) continue;
        // Linux adds this suffix, 10 characters with its space, to the link of an unlinked file.
        // The entry's own path is returned, not the target, because opening it still works then.
        if (target.ends_with(" (deleted)")) target.resize(target.size() - 10);
        if (target.ends_with(tail)) return entry.path();
    }
    throw std::runtime_error("the process log is not open");
}

std::filesystem::path log_file() {
    static std::filesystem::path found;
    static std::once_flag once;
    std::call_once(once, [] {
        static TempDir dir;
        RecordingApp app(dir.path());
        if (!app_log::init(app)) throw std::runtime_error("cannot open the log for the test");
        found = find_log_file();
    });
    return found;
}

}  // namespace

LogCapture::LogCapture() {
    std::error_code ec;
    auto size = std::filesystem::file_size(log_file(), ec);
    start_ = ec ? 0 : size;
}

std::vector<std::string> LogCapture::lines() const {
    std::string text = read_file(log_file());
    std::vector<std::string> out;
    std::istringstream in(text.size() > start_ ? text.substr(start_) : std::string());
    for (std::string line; std::getline(in, line);) {
        auto space = line.find(' ');
        // Cuts through the first space, where the time ends; a line without a space is kept whole.
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

std::vector<std::string> LogCapture::matching(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace quorvel::test
