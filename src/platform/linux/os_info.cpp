/*
 * Names the platform and tests the effective user id for root.
 */
#include "platform/os_info.h"

#include <unistd.h>

namespace quorvel::platform {

std::string os_type() { return "linux"; }

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace quorvel::platform
