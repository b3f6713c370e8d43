#pragma once
// The language the user's session asks programs to speak, as the system names it. Read before
// the page loads, so that the first paint is already in the owner's language.
#include <string>

namespace quorvel::platform {

// Linux: the first non-empty of LC_ALL, LC_MESSAGES and LANG, as set ("sl_SI.UTF-8", "sr_RS@latin",
// "C"). Windows: the user's first preferred interface language as a locale name ("sl-SI",
// "sr-Latn-RS", "qps-ploc"). Empty when the system names none.
std::string system_locale_name();

}  // namespace quorvel::platform
