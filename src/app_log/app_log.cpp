#include "app_log/app_log.h"

#include <system_error>

#include "common/app_handle.h"
#include "common/shell_log.h"
#include "common/time_util.h"

namespace quorvel::app_log {

std::string format_line(std::uint64_t epoch_ms, std::string_view level, std::string_view message) {
    std::string line = std::to_string(epoch_ms);
    line.reserve(line.size() + level.size() + message.size() + 5);
    line.append(" [").append(level).append("] ").append(message).append("\n");
    return line;
}

std::expected<void, std::string> OwnLog::init(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    auto file = platform::AppendFile::open(dir / std::string(file_name));
    if (!file) return std::unexpected(file.error());
    std::lock_guard lock(mutex_);
    if (!file_.is_open()) file_ = std::move(*file);
    return {};
}

bool OwnLog::is_initialised() const {
    std::lock_guard lock(mutex_);
    return file_.is_open();
}

void OwnLog::write(std::string_view level, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (!file_.is_open() || poisoned_) return;
    try {
        std::string line = format_line(now_epoch_millis(), level, message);
        (void)file_.write(line);  // a lost line is not reported; the next one is tried again
    } catch (...) {
        // Only an allocation failure can get here; later writers then stay away from the file.
        poisoned_ = true;
    }
}

namespace {

OwnLog& process_log() {
    static OwnLog log;
    return log;
}

shell_log::Level record_level(std::string_view level) {
    if (level == "ERROR") return shell_log::Level::Error;
    if (level == "WARN") return shell_log::Level::Warn;
    return shell_log::Level::Info;
}

}  // namespace

std::expected<void, std::string> init(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return process_log().init(*dir);
}

void write(std::string_view level, std::string_view message) {
    shell_log::Level mapped = record_level(level);
    if (shell_log::admits(mapped)) shell_log::record(mapped, target, message);
    process_log().write(level, message);
}

}  // namespace quorvel::app_log
