#pragma once
// The program's command table: the only commands the page can call.
#include <span>

#include "contract/command.h"

namespace quorvel {

std::span<const Command> command_table();

}  // namespace quorvel
