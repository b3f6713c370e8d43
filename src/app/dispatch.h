#pragma once
// The command table's shape and the dispatch of a call from the page: arguments are checked
// by key and type before a command's body runs; synchronous commands run inside the dispatch,
// asynchronous ones on the runtime.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

class AppHandle;

enum class ArgKind { String, Boolean, Any };

struct ArgSpec {
    std::string_view key;  // lower camel case, as the page sends it
    ArgKind kind;
};

// Background commands are quick ones on the runtime's workers; Network commands wait on servers
// and run on the runtime's network pool, so they never delay the quick ones.
enum class RunsOn { EventLoop, Background, Network };

using CommandResult = std::expected<nlohmann::json, std::string>;
// The body sees only arguments that passed the checks, so it may read them without testing.
using CommandBody = std::function<CommandResult(AppHandle& app, const nlohmann::json& args)>;

struct Command {
    std::string_view name;
    RunsOn runs_on;
    std::vector<ArgSpec> args;
    CommandBody body;
    bool logs_start = false;  // writes its own name to the log when it starts
};

// Checks that every declared argument is present with the right JSON type.
std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args);

using Reply = std::function<void(CommandResult)>;

// Answers through reply exactly once: inline for an unknown command, bad arguments or a
// synchronous command; from a runtime worker for an asynchronous one.
void dispatch(AppHandle& app, std::span<const Command> table, std::string_view name, const nlohmann::json& args,
              Reply reply);

}  // namespace quorvel
