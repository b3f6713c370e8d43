#pragma once
// Where the managed Windows applications are found on this system.
#include <filesystem>
#include <string_view>

namespace quorvel::platform {

// Maps an absolute Windows path such as "C:\Program Files\X\X.exe" to the path at which this
// system keeps it. Windows: the path itself. Linux: the same path inside the Wine prefix
// ($WINEPREFIX, else ~/.wine) under drive_<letter>/, backslashes turned into slashes.
std::filesystem::path native_program_path(std::string_view windows_path);

}  // namespace quorvel::platform
