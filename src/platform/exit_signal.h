#pragma once
// Requests to end the program that come from outside the window: on Linux the termination
// signals (SIGTERM, SIGINT, SIGHUP).
#include <expected>
#include <string>

namespace quorvel::platform {

// Installs the handlers and returns a descriptor that becomes readable when a request arrives;
// read_exit_signal() drains it. Windows has no such descriptor: its session-end requests reach
// the shell as window messages.
std::expected<int, std::string> install_exit_signal_handlers();
void read_exit_signal(int fd);

}  // namespace quorvel::platform
