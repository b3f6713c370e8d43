#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/utf8_path.h"

extern char** environ;

namespace quorvel::platform {

std::expected<std::shared_ptr<StartedProgram>, std::string> start_windows_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (!plain_argument(argument)) return std::unexpected("cannot start the installer: argument not allowed");
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Wine's helper processes live on after the installer; with our streams they would keep
    // whoever reads our output waiting, and with our descriptors they would hold our files.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own session: a signal meant for our terminal or process group does not reach it.
    // SIGPIPE back to its default: we ignore it, and an ignored signal would be inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{"wine", path_to_utf8(program)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int err = ::posix_spawnp(&pid, "wine", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err == ENOENT)
        return std::unexpected(
            std::string("cannot start the installer: Wine is not installed (no \"wine\" program on PATH)"));
    if (err != 0) return std::unexpected("cannot start wine: " + std::string(std::strerror(err)));

    // The thread collects the exit and reports it. It is never joined: at our own exit it ends
    // with us, while the installer, in a session of its own, goes on.
    auto started = std::make_shared<StartedProgram>();
    std::thread([pid, started] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        started->ended();
    }).detach();
    return started;
}

}  // namespace quorvel::platform
