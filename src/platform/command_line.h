#pragma once
// The program's command line exactly as it was given.
#include <string>
#include <vector>

namespace quorvel::platform {

// Every argument, the program path first, as UTF-8. Read before the toolkit is set up, which
// takes its own options (such as -style) out of argv. Linux: argv's bytes as they are. Windows:
// the UTF-16 command line, split as the C runtime splits it.
std::vector<std::string> command_line_args(int argc, char** argv);

}  // namespace quorvel::platform
