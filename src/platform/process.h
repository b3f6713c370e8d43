#pragma once
// Starting a downloaded Windows program without waiting for it.
#include <expected>
#include <filesystem>
#include <string>

namespace quorvel::platform {

// Starts the program with no arguments, the program's own environment and working folder, and
// no elevation request; returns once the process exists and never learns how it ends.
// Windows: CreateProcessW. Linux: `wine <program>` found on PATH, in its own session with its
// standard streams on /dev/null. The error is the system's text (Linux: a plain sentence when
// wine is missing).
std::expected<void, std::string> start_windows_program(const std::filesystem::path& program);

}  // namespace quorvel::platform
