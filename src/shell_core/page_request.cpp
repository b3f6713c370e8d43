/*
 * Turns the text of one page request into a Decision and builds the JSON texts that go back to the
 * page. route parses the text, settles the id and the kind, and passes requests of kind "op" on to
 * operation, which checks the arguments of the named shell operation with the help of
 * bridge_policy. No state is kept between calls; the data folder and the log name come in through
 * Surroundings. reply_text and event_text share one way of writing JSON, page_text.
 */
#include "shell_core/page_request.h"

#include <optional>

#include "contract/app_handle.h"
#include "platform/utf8_path.h"
#include "shell_core/bridge_policy.h"
#include "util/json_depth.h"

namespace quorvel::page_request {

using nlohmann::json;

namespace {

// The three helpers fill Decision by position: action, id, name, value, text. A change in the
// order of its fields has to be followed here.
Decision refuse(json id, std::string text) { return {Action::Refuse, std::move(id), {}, {}, std::move(text)}; }
Decision answer(json id, json value) { return {Action::Answer, std::move(id), {}, std::move(value), {}}; }
Decision perform(Action action, json id, std::string text) { return {action, std::move(id), {}, {}, std::move(text)}; }

// The name must be one that bridge_policy knows before any argument is looked at. args may be JSON
// of any type, since route passes on what the page sent, so each case checks the shape before it
// reads.
Decision operation(json id, const std::string& name, const json& args, const Surroundings& surroundings) {
    auto op = bridge_policy::find_op(name);
    if (!op) return refuse(std::move(id), bridge_policy::refusal(name));
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Each case returns, so the refusal after the switch is reached only by an Op value that has
    // no case here.
    switch (*op) {
        case bridge_policy::Op::AppVersion: return answer(std::move(id), json(QUORVEL_VERSION));
        case bridge_policy::Op::AppName: return answer(std::move(id), json(std::string(product_name)));
        case bridge_policy::Op::WindowSetTitle: {
            auto title = text_arg("title");
            if (!title) return refuse(std::move(id), "window.setTitle needs a title string");
            return perform(Action::SetTitle, std::move(id), std::move(*title));
        }
        case bridge_policy::Op::OpenUrl: {
            auto url = text_arg("url");
            // The missing address is tested first, because *url may be read only when there is
            // one.
            if (!url || !bridge_policy::is_openable_url(*url))
                return refuse(std::move(id), "not allowed to open " + url.value_or("that address"));
            return perform(Action::OpenUrl, std::move(id), std::move(*url));
        }
        case bridge_policy::Op::OpenPath: {
            auto path = text_arg("path");
            auto dir = surroundings.app_data_dir();
            // Path and folder are both known to be there before either is dereferenced. A data
            // folder that cannot be had ends in the same refusal as a forbidden path, and its own
            // error is not passed on.
            if (!path || !dir ||
                !bridge_policy::is_openable_path(path_from_utf8(*path),
                                                 *dir / path_from_utf8(surroundings.log_file_name)))
                return refuse(std::move(id), "not allowed to open " + path.value_or("that path"));
            return perform(Action::OpenPath, std::move(id), std::move(*path));
        }
        case bridge_policy::Op::AppDataDir: {
            auto dir = surroundings.app_data_dir();
            if (!dir) return refuse(std::move(id), dir.error());
            return answer(std::move(id), json(path_to_utf8(*dir)));
        }
        case bridge_policy::Op::PathJoin: {
            auto parts = args.is_object() ? args.find("parts") : args.end();
            if (!args.is_object() || parts == args.end() || !parts->is_array())
                return refuse(std::move(id), "path.join needs a list of parts");
            std::filesystem::path joined;
            for (const json& part : *parts) {
                if (!part.is_string()) return refuse(std::move(id), "path.join takes strings only");
                // The /= operator puts in the separator itself, and an absolute part replaces what
                // was joined before it. An empty list gives an empty string.
                joined /= path_from_utf8(part.get<std::string>());
            }
            return answer(std::move(id), json(path_to_utf8(joined)));
        }
    }
    return refuse(std::move(id), bridge_policy::refusal(name));
}

}  // namespace

Decision route(std::string_view text, const Surroundings& surroundings) {
    // A request nested deeper than any the page sends is refused (below, once its id is known).
    auto [request, too_deep] = parse_within_depth(text, max_depth);
    // An empty Decision has the action Drop, so text that does not parse to an object gets no
    // reply.
    if (request.is_discarded() || !request.is_object()) return {};
    // The page's own correlation id, echoed back untouched.
    json id = request.value("id", json());
    // Without a usable id the page could not match a reply to its request, so this case is dropped
    // too, even when the request is also too deep.
    if (!id.is_string() && !id.is_number()) return {};
    // A name that is not text counts as no name.
    auto text_field = [&request](const char* key) {
        auto it = request.find(key);
        return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = text_field("kind");

    if (too_deep) return refuse(std::move(id), "request nested too deeply");
    // Missing arguments become an empty object. Moving id leaves request whole, because id is a
    // copy of the field.
    if (kind == "invoke")
        return {Action::Invoke, std::move(id), text_field("cmd"), request.value("args", json::object()), {}};
    if (kind == "emit") {
        std::string event = text_field("event");
        // A missing name, a name that is not text and an empty one all arrive here as the empty
        // string.
        if (event.empty()) return refuse(std::move(id), "an event needs a name");
        return {Action::Emit, std::move(id), std::move(event), request.value("payload", json()), {}};
    }
    if (kind != "op") return refuse(std::move(id), "unknown request kind " + kind);
    return operation(std::move(id), text_field("op"), request.value("args", json::object()), surroundings);
}

namespace {
// The first three arguments ask for compact output with non-ASCII characters kept as they are. The
// handler matters: the default one throws on invalid UTF-8.
std::string page_text(const Payload& message) {
    return message.dump(-1, ' ', false, Payload::error_handler_t::replace);
}
}  // namespace

// A reply carries either "value" or "error", as "ok" says: a null result for id 7 holds kind
// "reply", id 7, ok true and value null.
std::string reply_text(const json& id, const std::expected<Payload, std::string>& result) {
    Payload message = {{"kind", "reply"}, {"id", id}, {"ok", result.has_value()}};
    if (result) message["value"] = *result;
    else message["error"] = result.error();
    return page_text(message);
}

std::string event_text(std::string_view event, const Payload& payload) {
    return page_text(Payload{{"kind", "event"}, {"event", std::string(event)}, {"payload", payload}});
}

}  // namespace quorvel::page_request
