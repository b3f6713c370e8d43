#pragma once
// The levels of both logs, and the fixed word each is written as: "[WARN]" in the program's own
// log and in the shell's.
#include <string_view>

namespace quorvel {

enum class LogLevel { Debug, Info, Warn, Error };

constexpr std::string_view level_word(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

}  // namespace quorvel
