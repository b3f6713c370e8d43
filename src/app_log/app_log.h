#pragma once
// The program's own log: one line per call in quorvel.log in the application data folder,
// plus a record for the shell's logging component.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "util/log_level.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::app_log {

inline constexpr std::string_view target = "quorvel_lib::app_log";
inline constexpr std::string_view file_name = "quorvel.log";

// "<epoch ms> [<level>] <message>\n". The program's own messages are written as given (a line
// feed in one continues on the next line); texts from outside go through clip() first.
std::string format_line(std::uint64_t epoch_ms, LogLevel level, std::string_view message);

// The text with every control character written as an escape ("\n", "\r", "\t", "\x1b";
// C1 controls and the Unicode line and paragraph separators as "\u0085", "\u2028"), so that
// a text from outside cannot start a line of its own in a log.
std::string one_line(std::string_view text);

// Texts from outside (a server's version label or error) are cut to this many bytes before
// they go into a log line (docs/network.md).
inline constexpr std::size_t value_max_bytes = 256;

// A text from outside made fit for a log line: one line (one_line()), cut to max_bytes at a
// character boundary, with " ... (N bytes)" telling its full size when anything was cut.
std::string clip(std::string_view text, std::size_t max_bytes = value_max_bytes);

// One log file: the slot is filled once, writes are serialised and each line is one write.
class OwnLog {
public:
    // Creates the folder and opens its quorvel.log for appending. When the slot is already
    // filled the new handle is dropped and the first one stays.
    std::expected<void, std::string> init(const std::filesystem::path& dir);
    void write(LogLevel level, std::string_view message);
    bool is_initialised() const;

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    platform::AppendFile file_;
};

// The process-wide log, opened in the application data folder that the handle resolves.
std::expected<void, std::string> init(AppHandle& app);
// Never fails; callable from any thread, before or after init. The shell's log gets the same
// record under the level's own rank.
void write(LogLevel level, std::string_view message);

}  // namespace quorvel::app_log
