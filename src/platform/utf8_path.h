#pragma once
// The one crossing between file-system paths and text. Text in this program is UTF-8: JSON for
// the page, log lines, error messages, configuration values. A path on Windows is UTF-16, and
// std::filesystem::path's narrow members (string(), construction from std::string or const
// char*) convert through the ANSI code page with MSVC: a profile folder such as C:\Users\Žiga
// comes out mangled, and one such as C:\Users\Đorđe, which no single code page holds, makes the
// conversion throw. Every path <-> text conversion goes through these two functions instead
// (tests/scripts/check_path_text.py keeps it so).
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// The path as UTF-8. Windows: UTF-16 converted, an unpaired surrogate (which NTFS allows) as
// U+FFFD. Elsewhere: the path's bytes as they are. Never throws.
std::string path_to_utf8(const std::filesystem::path& path);

// The path named by UTF-8 text. Windows: converted to UTF-16, an invalid byte sequence as
// U+FFFD. Elsewhere: the bytes as they are. Never throws.
std::filesystem::path path_from_utf8(std::string_view text);

namespace utf8_path_detail {
// The conversions the Windows side uses, open to the tests on every system.
std::string utf8_from_utf16(std::u16string_view text);
std::u16string utf16_from_utf8(std::string_view text);
}  // namespace utf8_path_detail

}  // namespace quorvel
