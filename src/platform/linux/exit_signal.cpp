/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that ordinary code can react to them:
 * the caller watches the returned read end and empties it with read_exit_signal.
 */
#include "platform/exit_signal.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace quorvel::platform {
namespace {

int write_end = -1;

void on_signal(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(write_end, &byte, 1);
    errno = saved;
}

}  // namespace

std::expected<int, std::string> install_exit_signal_handlers() {
    int fds[2];
    // Non-blocking at both ends: a full pipe must not hang the handler, and draining must stop at
    // an empty one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string(std::strerror(errno)));
    write_end = fds[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    return fds[0];
}

void read_exit_signal(int fd) {
    char buffer[16];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

void ignore_broken_pipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace quorvel::platform
