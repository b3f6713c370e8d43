#include "platform/system_language.h"

#include <array>
#include <cstdlib>

namespace quorvel::platform {

std::string system_locale_name() {
    // The order in which the C library itself picks the language of messages.
    constexpr std::array<const char*, 3> variables{"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : variables)
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

}  // namespace quorvel::platform
