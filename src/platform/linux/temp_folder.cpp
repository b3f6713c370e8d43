#include "platform/temp_folder.h"

#include <cstdlib>

namespace quorvel::platform {

std::expected<std::filesystem::path, std::string> temp_folder() {
    if (const char* dir = std::getenv("TMPDIR"); dir && dir[0] != '\0') return std::filesystem::path(dir);
    return std::filesystem::path("/tmp");
}

}  // namespace quorvel::platform
