/*
 * Takes the temporary folder from TMPDIR, treating an empty value like an unset one, without
 * checking that it exists.
 */
#include "platform/temp_folder.h"

#include <cstdlib>

#include "platform/utf8_path.h"

namespace quorvel::platform {

std::expected<std::filesystem::path, std::string> temp_folder() {
    if (const char* dir = std::getenv("TMPDIR"); dir && dir[0] != '\0') return path_from_utf8(dir);
    return std::filesystem::path("/tmp");
}

}  // namespace quorvel::platform
