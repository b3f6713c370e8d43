// The command argument check on arbitrary JSON text, against every command of the real table
// (the first byte picks one). Arguments that pass can be read by the body as declared without a
// throw; a refusal names the command; keys nobody asked for never change the verdict.
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "fuzz_check.h"
#include "shell_core/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    using nlohmann::json;
    if (size < 1) return 0;
    const auto table = command_table();
    const Command& command = table[data[0] % table.size()];
    const json args = json::parse(fuzz::as_text(data + 1, size - 1), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;

    auto checked = check_args(command, args);
    if (!checked) {
        FUZZ_CHECK(checked.error().find("`" + std::string(command.name) + "`") != std::string::npos,
                   "a refusal that does not name the command");
    } else {
        try {
            for (const ArgSpec& spec : command.args) {
                const json& value = args.at(std::string(spec.key));
                if (spec.kind == ArgKind::String) (void)value.get<std::string>();
                if (spec.kind == ArgKind::Boolean) (void)value.get<bool>();
            }
        } catch (const json::exception& e) {
            FUZZ_CHECK(false, e.what());
        }
    }

    if (args.is_object()) {
        json more = args;
        more["zzUnasked"] = json::array({1, "x"});
        FUZZ_CHECK(check_args(command, more).has_value() == checked.has_value(), "an unasked key changed the verdict");
    }
    return 0;
}
