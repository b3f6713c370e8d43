#pragma once
// The dispatch of a call from the page: arguments are checked by key and type before a command's
// body runs; synchronous commands run inside the dispatch, asynchronous ones on the runtime.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/command.h"

namespace quorvel {

// Checks that every declared argument is present with the right JSON type.
std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args);

// Answers through reply exactly once: inline for an unknown command, bad arguments or a
// synchronous command; from a runtime worker for an asynchronous one.
void dispatch(AppHandle& app, std::span<const Command> table, std::string_view name, const nlohmann::json& args,
              Reply reply);

}  // namespace quorvel
