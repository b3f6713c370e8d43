/*
 * Accepts a start argument as a link only when it stands alone, has a well-formed scheme, holds no
 * spaces or control characters and uses one of the listed schemes.
 */
#include "shell_core/deep_link.h"

#include <algorithm>
#include <cctype>

namespace quorvel::deep_link {

std::optional<std::string> from_args(std::span<const std::string> args) {
    if (args.size() != 1) return std::nullopt;
    const std::string& arg = args[0];
    auto colon = arg.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(arg[0])))
        return std::nullopt;
    std::string scheme = arg.substr(0, colon);
    for (char& c : scheme) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
        // Only this copy is lowered, so "QuorvelApp:x" matches the list yet is returned as it was
        // typed.
        c = static_cast<char>(std::tolower(u));
    }
    // Control characters and spaces are not part of any URL.
    if (std::ranges::any_of(arg, [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return std::nullopt;
    if (std::ranges::find(schemes, scheme) == std::end(schemes)) return std::nullopt;
    return arg;
}

}  // namespace quorvel::deep_link
