/*
 * Turns a launch into one line of JSON and back; decode takes what fits field by field and leaves
 * the rest empty, so it needs no error result.
 */
#include "shell_core/instance_message.h"

#include <nlohmann/json.hpp>

#include "util/json_depth.h"

namespace quorvel::instance_message {

using nlohmann::json;

namespace {
// A launch message is two levels deep; anything much deeper is not one.
constexpr int max_depth = 16;
}  // namespace

std::string encode(const Launch& launch) {
    const json message = {{"args", launch.args}, {"cwd", launch.cwd}};
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

Launch decode(std::string_view line) {
    const auto [message, too_deep] = parse_within_depth(line, max_depth);
    Launch launch;
    if (too_deep || !message.is_object()) return launch;
    // An argument that is not text still takes a slot, so the ones after it keep their positions:
    // ["a", 5, "b"] gives "a", "" and "b".
    if (auto args = message.find("args"); args != message.end() && args->is_array())
        for (const json& arg : *args) launch.args.push_back(arg.is_string() ? arg.get<std::string>() : std::string());
    if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) launch.cwd = cwd->get<std::string>();
    return launch;
}

}  // namespace quorvel::instance_message
