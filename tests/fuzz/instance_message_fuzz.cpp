// The line a later launch sends the running instance, on arbitrary bytes. Whatever it reads, the
// instance gets a launch; that launch written as a line is one line, and reads back the same;
// the line feed at the end changes nothing.
#include "fuzz_check.h"
#include "shell_core/instance_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::instance_message;
    const std::string_view line = quorvel::fuzz::as_text(data, size);
    const Launch launch = decode(line);

    const std::string sent = encode(launch);
    FUZZ_CHECK(!sent.empty() && sent.back() == '\n' && sent.find('\n') == sent.size() - 1,
               "a launch that is not one line");
    FUZZ_CHECK(decode(sent) == launch, "a launch that does not read back the same");

    if (line.find('\n') == std::string_view::npos)
        FUZZ_CHECK(decode(std::string(line) + '\n') == launch, "the line feed changed the launch");
    return 0;
}
