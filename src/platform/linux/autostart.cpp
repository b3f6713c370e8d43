/*
 * Keeps the start-with-login setting as a desktop file in the user's autostart folder. The file is
 * the only record: is_enabled() reads it afresh, enable() writes the text from desktop_entry(),
 * and disable() deletes it, all three finding it through desktop_file(). Nothing is cached, so a
 * change made by the desktop or the user shows at the next call. Failures come back as error
 * texts.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "platform/utf8_path.h"

namespace quorvel::platform {
namespace {

// An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, which must be absolute as
// well; otherwise the entry's place would depend on the working directory.
std::expected<std::filesystem::path, std::string> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return path_from_utf8(xdg);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return std::unexpected(std::string("could not resolve the home directory (HOME is not set)"));
    return path_from_utf8(home) / ".config";
}

// One argument of an Exec key (Desktop Entry Specification, "The Exec key"): quoted when it
// holds a reserved character, with ", `, $ and \ escaped inside the quotes; % doubled.
std::string exec_argument(std::string_view arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument is quoted too, as it would otherwise vanish from the command line.
    const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    if (quote) out += '"';
    for (char c : arg) {
        // The four escaped characters are all in the reserved set, so an argument holding one is
        // always quoted. For example, a b$ becomes "a b\$".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        // A single % would start a field code such as %f. It is doubled with or without quotes:
        // 50% becomes 50%%.
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// A value of a desktop file is itself escaped: backslash, line feed, tab, carriage return.
std::string desktop_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // The carriage return is dropped at the end so that lines from a file with CRLF endings still
    // compare equal.
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::expected<std::filesystem::path, std::string> Autostart::desktop_file() const {
    auto base = config_home();
    if (!base) return std::unexpected(base.error());
    return *base / "autostart" / (name_ + ".desktop");
}

std::string Autostart::desktop_entry() const {
    // Two layers of escaping, in this order: exec_argument quotes each argument for the command
    // line, then desktop_value escapes the joined line for the file. An argument $ becomes "\$"
    // and is written as "\\$"; a reader undoes the layers in reverse.
    std::string exec = exec_argument(path_to_utf8(executable_));
    for (const std::string& arg : args_) exec += " " + exec_argument(arg);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           desktop_value(name_) +
           "\n"
           "Comment=" +
           desktop_value(name_) +
           " startup script\n"
           "Exec=" +
           desktop_value(exec) +
           "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}

std::expected<bool, std::string> Autostart::is_enabled() const {
    auto file = desktop_file();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    auto status = std::filesystem::status(*file, ec);
    // A missing file also sets the error code, but it simply means "not enabled". Other errors,
    // such as a folder that may not be searched, are reported and not taken for "off".
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
    if (!std::filesystem::exists(status)) return false;
    // Opening a directory as a stream can succeed on Linux and fail only on reading, so it is
    // caught here.
    if (std::filesystem::is_directory(status)) return std::unexpected(std::string(std::strerror(EISDIR)));
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.starts_with("[")) {
            // Keys count only inside this group; a Hidden=true under, say, a [Desktop Action ...]
            // group is ignored.
            in_entry = t == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        // Blanks around the equals sign are removed, so "Hidden = true" matches. The comparison is
        // case-sensitive.
        const std::string key = trim(std::string_view(t).substr(0, eq));
        const std::string value = trim(std::string_view(t).substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    // The loop also ends at the normal end of file; only bad() tells a real read error from that.
    if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
    return true;
}

// Writes the whole file anew, so an "off" that the user's desktop recorded in the old one is gone
// afterwards.
std::expected<void, std::string> Autostart::enable() const {
    auto file = desktop_file();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // Written beside and renamed over, so that a desktop reading the folder never sees half a file.
    std::filesystem::path temp = *file;
    temp += ".tmp";
    {
        // Truncating discards leftovers of an interrupted earlier attempt. The enclosing block
        // closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(std::string(std::strerror(errno)));
        out << desktop_entry();
        // Pushes buffered text out now, so that a full disk shows up in the check below and not
        // unnoticed in the destructor.
        out.flush();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return std::unexpected(std::string("could not write ") + path_to_utf8(temp));
        }
    }
    std::filesystem::rename(temp, *file, ec);
    if (ec) {
        // A separate code keeps the clean-up from overwriting the rename error returned below.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return std::unexpected(ec.message());
    }
    return {};
}

std::expected<void, std::string> Autostart::disable() const {
    auto file = desktop_file();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    // If the entry is a symbolic link, the link itself is removed and its target stays.
    std::filesystem::remove(*file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
    return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code ec;
    // The kernel keeps this link to the running program, so the path is absolute and does not
    // depend on argv or the working directory.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return path;
}

}  // namespace quorvel::platform
