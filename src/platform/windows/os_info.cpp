/*
 * Fixed answers for Windows: type "windows", never running as root.
 */
#include "platform/os_info.h"

namespace quorvel::platform {

std::string os_type() { return "windows"; }

bool running_as_root() { return false; }

}  // namespace quorvel::platform
