/*
 * Copies the argc arguments at argv, unchanged, into owned strings.
 */
#include "platform/command_line.h"

namespace quorvel::platform {

std::vector<std::string> command_line_args(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace quorvel::platform
