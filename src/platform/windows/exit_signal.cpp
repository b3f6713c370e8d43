#include "platform/exit_signal.h"

namespace quorvel::platform {

std::expected<int, std::string> install_exit_signal_handlers() {
    return std::unexpected(std::string("session-end requests arrive as window messages on Windows"));
}

void read_exit_signal(int) {}

}  // namespace quorvel::platform
