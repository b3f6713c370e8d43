#include "platform/user_dirs.h"

#include <cstdlib>

#include "platform/utf8_path.h"

namespace quorvel::platform {

std::expected<std::filesystem::path, std::string> roaming_data_dir() {
    // An XDG variable only counts when it holds an absolute path, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return path_from_utf8(xdg);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return std::unexpected(std::string("could not resolve the home directory (HOME is not set)"));
    return path_from_utf8(home) / ".local" / "share";
}

std::expected<std::filesystem::path, std::string> local_data_dir() { return roaming_data_dir(); }

}  // namespace quorvel::platform
