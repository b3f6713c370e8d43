#pragma once
// The user's folder for temporary files (downloaded installers are left there).
#include <expected>
#include <filesystem>
#include <string>

namespace quorvel::platform {

// Windows: GetTempPath2W where the system has it, else GetTempPathW. Linux: $TMPDIR, else /tmp.
std::expected<std::filesystem::path, std::string> temp_folder();

}  // namespace quorvel::platform
