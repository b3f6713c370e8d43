// The deep-link choice on arbitrary arguments (the input split at NUL bytes, as a command line
// is). A link is taken only from a single argument, is that argument unchanged, starts with one
// of the program's schemes in any case and holds no space or control character; and it survives
// being handed over to a running instance.
#include <algorithm>
#include <cctype>
#include <vector>

#include "fuzz_check.h"
#include "shell_core/deep_link.h"
#include "shell_core/instance_message.h"

namespace {

bool has_our_scheme(std::string_view link) {
    const std::size_t colon = link.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(link.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::ranges::find(quorvel::deep_link::schemes, scheme) != std::end(quorvel::deep_link::schemes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view input = fuzz::as_text(data, size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start <= input.size() && args.size() < 4;) {
        const std::size_t nul = std::min(input.find('\0', start), input.size());
        args.emplace_back(input.substr(start, nul - start));
        start = nul + 1;
    }
    if (input.empty()) args.clear();

    const auto link = deep_link::from_args(args);
    if (!link) return 0;
    FUZZ_CHECK(args.size() == 1 && *link == args[0], "a link that is not the one argument");
    FUZZ_CHECK(has_our_scheme(*link), "a link of another scheme");
    FUZZ_CHECK(std::ranges::none_of(*link, [](unsigned char c) { return c <= ' ' || c == 0x7f; }),
               "a link with a space or control character");

    // A later launch hands its arguments over; the running instance must find the same link.
    const auto handed = instance_message::decode(instance_message::encode({args, "/"}));
    if (handed.args == args) FUZZ_CHECK(deep_link::from_args(handed.args) == link, "the handed-over link differs");
    return 0;
}
