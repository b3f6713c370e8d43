#include "platform/program_files.h"

#include "platform/windows/win_text.h"

namespace quorvel::platform {

// The catalogue's paths are literal Windows paths already.
std::filesystem::path native_program_path(std::string_view windows_path) {
    return std::filesystem::path(to_wide(windows_path));
}

}  // namespace quorvel::platform
