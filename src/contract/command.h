#pragma once
// The command table's shape: a command's name, where it runs, the arguments it takes and its
// body. The program fills the table; the shell dispatches the page's calls into it.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/payload.h"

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

using CommandResult = std::expected<Payload, std::string>;
// The body sees only arguments that passed the checks, so it may read them without testing.
using CommandBody = std::function<CommandResult(AppHandle& app, const nlohmann::json& args)>;

struct Command {
    std::string_view name;
    RunsOn runs_on;
    std::vector<ArgSpec> args;
    CommandBody body;
    bool logs_start = false;  // writes its own name to the log when it starts
};

using Reply = std::function<void(CommandResult)>;

}  // namespace quorvel
