#pragma once
// The shell's logging component: records of the shell and of app_log go to standard output and
// to a size-limited file in the application log folder, one bracketed line each. Once nobody
// reads standard output any more (a closed pipe), the file alone goes on.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "util/log_level.h"

namespace quorvel::shell_log {

using Level = LogLevel;

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n", date and time in UTC.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

struct Options {
    std::filesystem::path dir;  // created when missing
    std::string file_name = "quorvel.log";
    Level min_level = Level::Info;
    bool to_stdout = true;
    std::uint64_t max_bytes = 40000;  // the file is restarted empty rather than grow past this
};

class Sink {
public:
    // Opens the file. A folder or file that cannot be made leaves the sink writing to standard
    // output only; the reason is returned so that the caller may report it.
    std::expected<void, std::string> open(const Options& options);
    void record(Level level, std::string_view target, std::string_view message);
    bool admits(Level level) const { return level >= options_.min_level; }

private:
    void write_file(std::string_view line);
    Options options_;
    std::mutex mutex_;
    platform::AppendFile file_;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

// Writes text to standard output in one piece: never inside a line that a sink copies there, nor
// one of those inside it.
void write_stdout(std::string_view text);

// The process-wide component. Records made before attach() are dropped.
std::expected<void, std::string> attach(const Options& options);
bool attached();
bool admits(Level level);
void record(Level level, std::string_view target, std::string_view message);

}  // namespace quorvel::shell_log
