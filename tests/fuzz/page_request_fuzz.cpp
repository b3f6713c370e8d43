// The page-request router on arbitrary text. A request is dropped only when there is no id to
// answer; otherwise its reply, written as the shell writes it, is JSON that echoes the id. What
// the shell is asked to open is only what the rules allow, and routing the same request again,
// written out plainly, decides the same.
#include "fuzz_check.h"
#include "shell_core/bridge_policy.h"
#include "shell_core/page_request.h"

namespace {

using namespace quorvel;
using nlohmann::json;
using page_request::Action;

const std::filesystem::path data_dir = "/home/u/.local/share/com.zelbo-pos.quorvel";

const page_request::Surroundings surroundings{
    [] { return std::expected<std::filesystem::path, std::string>(data_dir); }, "quorvel.log"};

bool same(const page_request::Decision& a, const page_request::Decision& b) {
    return a.action == b.action && a.id == b.id && a.name == b.name && a.value == b.value && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const page_request::Decision d = page_request::route(text, surroundings);
    if (d.action == Action::Drop) {
        FUZZ_CHECK(d.id.is_null(), "a dropped request kept an id");
        return 0;
    }
    FUZZ_CHECK(d.id.is_string() || d.id.is_number(), "an answer to an id that is neither text nor a number");

    const std::expected<json, std::string> result = d.action == Action::Refuse
                                                        ? std::expected<json, std::string>(std::unexpected(d.text))
                                                        : std::expected<json, std::string>(d.value);
    const json reply = json::parse(page_request::reply_text(d.id, result), nullptr, false);
    FUZZ_CHECK(reply.is_object() && reply["kind"] == "reply" && reply["ok"] == (d.action != Action::Refuse),
               "a reply that is not the reply object");
    FUZZ_CHECK(reply["id"] == d.id, "a reply with another id");

    switch (d.action) {
        case Action::Refuse: FUZZ_CHECK(!d.text.empty(), "a refusal without a reason"); break;
        case Action::Emit: {
            FUZZ_CHECK(!d.name.empty(), "an event without a name");
            const json event = json::parse(page_request::event_text(d.name, d.value), nullptr, false);
            FUZZ_CHECK(event.is_object() && event["event"] == d.name, "an event text that does not name the event");
            break;
        }
        case Action::OpenUrl:
            FUZZ_CHECK(bridge_policy::is_openable_url(d.text), "an address outside the rules opened");
            break;
        case Action::OpenPath:
            FUZZ_CHECK(std::filesystem::path(d.text).lexically_normal() == data_dir / "quorvel.log",
                       "a file other than the own log opened");
            break;
        default: break;
    }

    // The same request written out plainly is routed the same way; a request refused for its
    // depth is left out, since what is written out is what the parser kept.
    if (d.action == Action::Refuse && d.text == "request nested too deeply") return 0;
    const json request = json::parse(text, nullptr, false);
    FUZZ_CHECK(request.is_object(), "a request answered that does not parse as an object");
    FUZZ_CHECK(same(page_request::route(request.dump(), surroundings), d),
               "the plainly written request was decided otherwise");
    return 0;
}
