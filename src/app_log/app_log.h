#pragma once
// The program's own log: one line per call in quorvel.log in the application data folder,
// plus a record for the shell's logging component.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::app_log {

inline constexpr std::string_view target = "quorvel_lib::app_log";
inline constexpr std::string_view file_name = "quorvel.log";

// "<epoch ms> [<level>] <message>\n"; nothing in the message is escaped.
std::string format_line(std::uint64_t epoch_ms, std::string_view level, std::string_view message);

// One log file: the slot is filled once, writes are serialised and each line is one write.
class OwnLog {
public:
    // Creates the folder and opens its quorvel.log for appending. When the slot is already
    // filled the new handle is dropped and the first one stays.
    std::expected<void, std::string> init(const std::filesystem::path& dir);
    void write(std::string_view level, std::string_view message);
    bool is_initialised() const;

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    platform::AppendFile file_;
};

// The process-wide log, opened in the application data folder that the handle resolves.
std::expected<void, std::string> init(AppHandle& app);
// Never fails; callable from any thread, before or after init.
void write(std::string_view level, std::string_view message);

}  // namespace quorvel::app_log
