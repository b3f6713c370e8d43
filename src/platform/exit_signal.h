#pragma once
// Requests to end the program that come from outside the window: on Linux the termination
// signals (SIGTERM, SIGINT, SIGHUP). And the one signal that must never end it: SIGPIPE.
#include <expected>
#include <string>

namespace quorvel::platform {

// Installs the handlers and returns a descriptor that becomes readable when a request arrives;
// read_exit_signal() drains it. Windows has no such descriptor: its session-end requests reach
// the shell as window messages.
std::expected<int, std::string> install_exit_signal_handlers();
void read_exit_signal(int fd);

// A closed reader of standard output (`quorvel | head`) must not end the program: writes to a
// pipe nobody reads then fail with EPIPE instead of raising SIGPIPE, which would kill the whole
// process. Called first thing, before any thread exists. Windows has no such signal.
void ignore_broken_pipes();

}  // namespace quorvel::platform
