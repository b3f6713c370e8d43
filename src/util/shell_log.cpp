/*
 * Formats log records and copies them to standard output and a size-limited file. The free
 * functions reach one process-wide sink through an atomic pointer that attach sets. A record
 * passes the level check, is formatted, and is then written under the sink's mutex. Standard
 * output has a mutex of its own, taken while the sink's is held, so code holding the standard
 * output mutex must not log.
 */
#include "util/shell_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "util/time_util.h"

namespace quorvel::shell_log {

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
    UtcStamp stamp = utc_stamp(when);
    std::string line;
    line.reserve(40 + target.size() + message.size());
    line.append("[").append(stamp.date).append("][").append(stamp.time).append("][");
    line.append(level_word(level)).append("][").append(target).append("] ").append(message).append("\n");
    return line;
}

std::expected<void, std::string> Sink::open(const Options& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
    path_ = options.dir / options.file_name;
    std::error_code ec;
    std::filesystem::create_directories(options.dir, ec);
    if (ec) return std::unexpected(ec.message());
    auto file = platform::AppendFile::open(path_);
    if (!file) return std::unexpected(file.error());
    file_ = std::move(*file);
    // Writing continues after an earlier run's records, so their bytes count towards the limit.
    size_ = file_.size();
    if (size_ >= options_.max_bytes) {
        // An oversized file from an earlier run is replaced by an empty one at start-up.
        file_.close();
        std::filesystem::remove(path_, ec);
        auto fresh = platform::AppendFile::open(path_, true);
        if (!fresh) return std::unexpected(fresh.error());
        file_ = std::move(*fresh);
        size_ = 0;
    }
    return {};
}

void Sink::write_file(std::string_view line) {
    if (!file_.is_open()) return;
    // At a limit of 40000 and a size of 39950, a line of 50 bytes still fits and one of 51
    // restarts the file. An empty file takes a line of any length, since restarting it would gain
    // no room.
    if (size_ > 0 && size_ + line.size() > options_.max_bytes) {
        file_.close();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        auto fresh = platform::AppendFile::open(path_, true);
        if (!fresh) return;
        file_ = std::move(*fresh);
        size_ = 0;
    }
    if (file_.write(line)) size_ += line.size();
}

namespace {

std::atomic<Sink*> process_sink{nullptr};

// Standard output is shared by every sink and by the program's own lines there.
std::mutex& stdout_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void write_stdout(std::string_view text) {
    static bool reader_gone = false;  // guarded by stdout_mutex()
    std::lock_guard lock(stdout_mutex());
    if (reader_gone) return;
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Flushing each time brings a write error out here, not at some later call. It stands first in
    // the condition so that it also runs after a short write.
    if (std::fflush(stdout) != 0 || !written) {
        // A reader that has gone (`quorvel | head`) never comes back: stop copying to it.
        // Other failures may pass, so the next line is tried again.
        if (errno == EPIPE) reader_gone = true;
        std::clearerr(stdout);
    }
}

void Sink::record(Level level, std::string_view target, std::string_view message) {
    if (!admits(level)) return;
    // Formatting before taking the lock keeps the lock short, so lines from two threads may land
    // slightly out of time order.
    std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
    std::lock_guard lock(mutex_);
    if (options_.to_stdout) write_stdout(line);
    write_file(line);
}

std::expected<void, std::string> attach(const Options& options) {
    static Sink sink;
    auto opened = sink.open(options);
    // Stored even when opening failed, so that records still reach standard output, and only after
    // open has set the options.
    process_sink.store(&sink);
    return opened;
}

bool attached() { return process_sink.load() != nullptr; }

bool admits(Level level) {
    Sink* sink = process_sink.load();
    return sink && sink->admits(level);
}

void record(Level level, std::string_view target, std::string_view message) {
    if (Sink* sink = process_sink.load()) sink->record(level, target, message);
}

}  // namespace quorvel::shell_log
