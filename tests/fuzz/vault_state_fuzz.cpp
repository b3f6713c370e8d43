// The vault state deserialiser on arbitrary bytes. It refuses everything serialise() would not
// have written, so whatever it accepts must serialise back to the very same bytes.
#include <algorithm>

#include "db/vault_state.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::db::vault;
    const std::span<const std::uint8_t> bytes(data, size);
    auto state = deserialise(bytes);
    if (!state) {
        FUZZ_CHECK(state.error().starts_with("vault state is malformed: "), "refusal without the state's prefix");
        return 0;
    }
    const auto written = serialise(*state);
    FUZZ_CHECK(std::ranges::equal(written, bytes), "an accepted state does not serialise to its own bytes");
    return 0;
}
