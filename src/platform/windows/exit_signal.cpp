#include "platform/exit_signal.h"

namespace quorvel::platform {

std::expected<int, std::string> install_exit_signal_handlers() {
    return std::unexpected(std::string("session-end requests arrive as window messages on Windows"));
}

void read_exit_signal(int) {}

// A write to a pipe whose reader has gone fails with ERROR_NO_DATA; nothing is raised.
void ignore_broken_pipes() {}

}  // namespace quorvel::platform
