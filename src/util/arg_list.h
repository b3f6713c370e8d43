#pragma once
// How the running instance reports the arguments of a later launch on standard output.
#include <span>
#include <string>

namespace quorvel {

// ["a", "b \"c\"", "d\\e"]: every argument double-quoted, backslashes and double quotes escaped
// with a backslash, items separated by a comma and a space. Bytes are kept as they are, so UTF-8
// text passes through unchanged.
std::string quoted_list(std::span<const std::string> args);

}  // namespace quorvel
