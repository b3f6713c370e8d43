/*
 * Builds the bracketed list in one pass over the bytes; no arguments give [] and an empty argument
 * gives "".
 */
#include "util/arg_list.h"

namespace quorvel {

std::string quoted_list(std::span<const std::string> args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : args[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace quorvel
