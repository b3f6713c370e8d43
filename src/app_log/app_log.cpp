/*
 * Turns messages into time-stamped lines and appends them to one file per process, while also
 * offering each message to the shell's log. The two ways are independent: before init has filled
 * the file slot, the file part drops the line, but the shell's part still runs. Escaping and
 * clipping are left to callers, who apply them to texts from outside before calling write.
 */
#include "app_log/app_log.h"

#include <system_error>

#include "contract/app_handle.h"
#include "platform/utf8_path.h"
#include "util/shell_log.h"
#include "util/time_util.h"

namespace quorvel::app_log {

std::string one_line(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Gives 0 past the end, so a sequence cut off by the end of the text matches no pattern
        // below and its bytes are copied unchanged.
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) out.append("\\x").append(1, hex[c >> 4]).append(1, hex[c & 15]);
        else if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {  // C1 controls, NEL among them
            out.append("\\u00").append(1, hex[next(1) >> 4]).append(1, hex[next(1) & 15]);
            ++i;
        } else if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            out += next(2) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string clip(std::string_view text, std::size_t max_bytes) {
    std::string flat = one_line(text);
    if (flat.size() <= max_bytes) return flat;
    // The limit applies to the escaped text, and the suffix comes on top of it. With a limit of 4,
    // "abcé" (5 bytes) would be cut inside the é, so the cut moves to 3: "abc ... (5 bytes)".
    std::size_t cut = max_bytes;
    // Back off to the start of a UTF-8 sequence so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(flat[cut]) & 0xc0) == 0x80) --cut;
    flat.resize(cut);
    return flat + " ... (" + std::to_string(text.size()) + " bytes)";
}

std::string format_line(std::uint64_t epoch_ms, LogLevel level, std::string_view message) {
    std::string line = std::to_string(epoch_ms);
    // The 5 covers " [", "] " and the line feed.
    line.reserve(line.size() + level_word(level).size() + message.size() + 5);
    line.append(" [").append(level_word(level)).append("] ").append(message).append("\n");
    return line;
}

std::expected<void, std::string> OwnLog::init(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    auto file = platform::AppendFile::open(dir / path_from_utf8(file_name));
    if (!file) return std::unexpected(file.error());
    std::lock_guard lock(mutex_);
    if (!file_.is_open()) file_ = std::move(*file);
    return {};
}

bool OwnLog::is_initialised() const {
    std::lock_guard lock(mutex_);
    return file_.is_open();
}

void OwnLog::write(LogLevel level, std::string_view message) {
    // Taken before the clock is read, so lines stand in the file in the order of their time
    // readings.
    std::lock_guard lock(mutex_);
    if (!file_.is_open() || poisoned_) return;
    try {
        std::string line = format_line(now_epoch_millis(), level, message);
        (void)file_.write(line);  // a lost line is not reported; the next one is tried again
    } catch (...) {
        // Only an allocation failure can get here; later writers then stay away from the file.
        poisoned_ = true;
    }
}

namespace {

// Built on first use, so a write from any thread or from early start-up finds it constructed.
OwnLog& process_log() {
    static OwnLog log;
    return log;
}

}  // namespace

std::expected<void, std::string> init(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return process_log().init(*dir);
}

void write(LogLevel level, std::string_view message) {
    if (shell_log::admits(level)) shell_log::record(level, target, message);
    process_log().write(level, message);
}

}  // namespace quorvel::app_log
