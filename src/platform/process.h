#pragma once
// Starting a downloaded Windows program without waiting for it, and hearing when it has ended.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform {

// A started program. A thread of its own waits for the program's end (Linux: waitpid on the
// child; Windows: WaitForSingleObject on the process handle) and then reports it here, so that
// nobody has to wait in a command while an installer runs.
class StartedProgram {
public:
    // The report runs once, on the waiting thread, when the program has ended; at once when it
    // already has. It runs under this object's lock: keep it short, and never call back in.
    void when_ended(std::function<void()> report) {
        std::lock_guard lock(mutex_);
        if (detached_) return;
        if (ended_) report();
        else report_ = std::move(report);
    }
    // Nothing is reported from now on; a report that is running is waited for. The program goes
    // on by itself: quitting while an installer runs must neither end it nor wait for it.
    void detach() {
        std::lock_guard lock(mutex_);
        detached_ = true;
        report_ = nullptr;
    }
    // For the waiting thread.
    void ended() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        if (report_ && !detached_) std::exchange(report_, nullptr)();
    }

private:
    std::mutex mutex_;
    std::function<void()> report_;
    bool ended_ = false;
    bool detached_ = false;
};

// An argument that needs no quoting on any system: printable ASCII without blanks or quotes, a
// switch such as an installer's "/S". Anything else is refused rather than quoted, since Windows
// programs each read their command line their own way.
inline bool plain_argument(std::string_view argument) {
    if (argument.empty()) return false;
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte > '~' || c == '"') return false;
    }
    return true;
}

// Starts the program with the arguments (each plain_argument), the program's own environment and
// working folder, and no elevation request; returns once the process exists. Windows:
// CreateProcessW. Linux: `wine <program> <arguments>` found on PATH, in its own session with its
// standard streams on /dev/null. The error is the system's text (Linux: a plain sentence when wine
// is missing).
std::expected<std::shared_ptr<StartedProgram>, std::string> start_windows_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments = {});

}  // namespace quorvel::platform
