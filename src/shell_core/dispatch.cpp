/*
 * Takes a call by name through lookup, argument check and execution, and sends the outcome to
 * reply. An event loop command is run and answered before dispatch returns; the others go to the
 * runtime as a task. Both ways pass through run_body, so an exception derived from std::exception
 * becomes an error text instead of leaving the body.
 */
#include "shell_core/dispatch.h"

#include <exception>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"

namespace quorvel {
namespace {

bool has_kind(const nlohmann::json& value, ArgKind kind) {
    switch (kind) {
        case ArgKind::String: return value.is_string();
        case ArgKind::Boolean: return value.is_boolean();
        case ArgKind::Any: return true;
    }
    return false;
}

std::string_view kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::String: return "a string";
        case ArgKind::Boolean: return "a boolean";
        case ArgKind::Any: return "any JSON value";
    }
    return "";
}

std::string arg_error(const Command& command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) +
           "`: " + std::string(detail);
}

// A body that throws must not take the shell down; its text becomes the failure.
CommandResult run_body(const Command& command, AppHandle& app, const nlohmann::json& args) {
    try {
        return command.body(app, args);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(command.name) + " failed: " + e.what());
    }
}

}  // namespace

std::expected<void, std::string> check_args(const Command& command, const nlohmann::json& args) {
    // Null counts as no arguments, but only for a command that declares none; past this point a
    // command with declared arguments has an object to search.
    if (!args.is_object() && !(args.is_null() && command.args.empty()))
        return std::unexpected("invalid args for command `" + std::string(command.name) +
                               "`: the arguments must be a JSON object");
    // Only declared keys are looked at, so extra ones pass unnoticed. A key present with null is
    // not missing: it fails as a wrong type for a string or boolean and passes for Any.
    for (const ArgSpec& wanted : command.args) {
        auto it = args.find(wanted.key);
        if (it == args.end())
            return std::unexpected(arg_error(command, wanted.key, "missing required key " + std::string(wanted.key)));
        if (!has_kind(*it, wanted.kind))
            return std::unexpected(arg_error(command, wanted.key,
                                             "invalid type: " + std::string(it->type_name()) + " " + it->dump() +
                                                 ", expected " + std::string(kind_name(wanted.kind))));
    }
    return {};
}

void dispatch(AppHandle& app, std::span<const Command> table, std::string_view name, const nlohmann::json& args,
              Reply reply) {
    const Command* command = nullptr;
    // The scan does not stop at a match, so with duplicate names the last entry wins.
    for (const Command& c : table)
        if (c.name == name) command = &c;
    if (!command) {
        reply(std::unexpected("command " + std::string(name) + " not found"));
        return;
    }
    if (auto ok = check_args(*command, args); !ok) {
        reply(std::unexpected(ok.error()));
        return;
    }
    if (command->runs_on == RunsOn::EventLoop) {
        reply(run_body(*command, app, args));
        return;
    }
    // The task may outlive this call, so args are copied and reply is moved in. The app and the
    // command are only referred to: both the app and the table must live until the task has run.
    auto task = [&app, command, args, reply = std::move(reply)] {
        if (command->logs_start) app_log::write(LogLevel::Info, command->name);
        reply(run_body(*command, app, args));
    };
    if (command->runs_on == RunsOn::Network) app.runtime().spawn_network(std::move(task));
    else app.runtime().spawn(std::move(task));
}

}  // namespace quorvel
