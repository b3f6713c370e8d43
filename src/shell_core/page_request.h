#pragma once
// One request of the page, from its text to what the shell does with it: drop it, answer it,
// refuse it, run a command, pass an event on, or perform one of the few shell operations. The
// shell only carries the text and performs the operation; every decision is made here.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/payload.h"

namespace quorvel::page_request {

// Deeper than any request the page makes: command arguments are flat, settings values shallow.
inline constexpr int max_depth = 64;

enum class Action {
    Drop,      // not a request, or nothing to answer to: no reply at all
    Refuse,    // reply with the error `text`
    Answer,    // reply with `value`
    Invoke,    // run the command `name` with the arguments `value`, reply with its result
    Emit,      // deliver the event `name` with the payload `value`, then reply null
    SetTitle,  // set the window title to `text`, then reply null
    OpenUrl,   // open the address `text` with the desktop's handler (already allowed)
    OpenPath,  // open the file `text` with the desktop's handler (already allowed: the own log)
};

struct Decision {
    Action action = Action::Drop;
    nlohmann::json id;     // the page's correlation id, echoed in the reply untouched
    std::string name;      // Invoke: the command; Emit: the event
    nlohmann::json value;  // Answer: the reply; Invoke: the arguments; Emit: the payload
    std::string text;      // Refuse: the error; SetTitle: the title; OpenUrl / OpenPath: what to open
};

// What the decisions need to know about the program: its data folder (asked only by the
// operations that use it) and the name of its own log in there, the one file the page may open.
struct Surroundings {
    std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
    std::string_view log_file_name;
};

Decision route(std::string_view text, const Surroundings& surroundings);

// The texts the shell sends the page: the reply to a request and an event. A string that is not
// valid UTF-8 (a Linux path may hold any bytes) gets replacement characters instead of failing.
std::string reply_text(const nlohmann::json& id, const std::expected<Payload, std::string>& result);
std::string event_text(std::string_view event, const Payload& payload);

}  // namespace quorvel::page_request
