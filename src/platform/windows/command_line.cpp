#include "platform/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {

std::vector<std::string> command_line_args(int argc, char** argv) {
    // argv holds the arguments in the ANSI code page, which cannot carry every character.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace quorvel::platform
