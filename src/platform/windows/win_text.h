#pragma once
// Text helpers shared by the Windows facilities.
#include <string>
#include <string_view>

namespace quorvel::platform {

std::string to_utf8(std::wstring_view wide);
std::wstring to_wide(std::string_view utf8);
// The system's message for GetLastError(), without the trailing line break.
std::string last_error_text();
std::string error_text(unsigned long code);

}  // namespace quorvel::platform
