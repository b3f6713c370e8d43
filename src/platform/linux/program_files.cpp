/*
 * Maps a Windows path to its place inside a Wine prefix, taken from WINEPREFIX or else from .wine
 * in the home folder.
 */
#include "platform/program_files.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/utf8_path.h"

namespace quorvel::platform {
namespace {

std::filesystem::path wine_prefix() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && prefix[0] != '\0') return prefix;
    const char* home = std::getenv("HOME");
    return path_from_utf8(home ? home : "") / ".wine";
}

}  // namespace

// With the prefix /p, D:\Tools\a.exe becomes /p/drive_d/Tools/a.exe; a path without a drive letter
// is taken to be on c.
std::filesystem::path native_program_path(std::string_view windows_path) {
    std::string rest(windows_path);
    std::string drive = "c";
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        drive = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0]))));
        rest.erase(0, 2);
    }
    for (char& c : rest)
        if (c == '\\') c = '/';
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    // A leading slash left in rest would make it absolute, and operator/ would then drop the
    // prefix.
    return wine_prefix() / path_from_utf8("drive_" + drive) / path_from_utf8(rest);
}

}  // namespace quorvel::platform
