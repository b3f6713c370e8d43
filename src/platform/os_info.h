#pragma once
#include <string>

namespace quorvel::platform {

// The operating-system type word the UI reads: "linux", "windows" or "macos".
std::string os_type();

// True for the superuser on Linux; always false on Windows.
bool running_as_root();

}  // namespace quorvel::platform
