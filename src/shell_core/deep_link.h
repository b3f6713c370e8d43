#pragma once
// The deep link a program was started with: exactly one argument that is a URL of one of the
// program's schemes.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::deep_link {

inline constexpr std::string_view schemes[] = {"quorvelapp", "zelbopos-quorvel"};

// args excludes the program path.
std::optional<std::string> from_args(std::span<const std::string> args);

}  // namespace quorvel::deep_link
