#pragma once
// The per-user base folders that the application's own folders live in.
#include <expected>
#include <filesystem>
#include <string>

namespace quorvel::platform {

// Windows: the roaming application-data folder. Linux: $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> roaming_data_dir();
// Windows: the local application-data folder. Linux: the same folder as roaming_data_dir().
std::expected<std::filesystem::path, std::string> local_data_dir();

}  // namespace quorvel::platform
