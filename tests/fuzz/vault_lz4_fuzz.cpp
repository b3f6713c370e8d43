// The vault's inflate step: the input is taken as the LZ4 block inside the age envelope, sealed
// under a fixed key and read back through decode_file(), the path a real vault takes (envelope,
// the 16 MiB inflate bound, then the state).
#include <algorithm>
#include <memory>

#include <lz4.h>

#include "crypto/age.h"
#include "db/vault.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel;
using namespace quorvel::db::vault;

const KeyProvider& fixed_key() {
    static const KeyProvider key = [] {
        std::uint8_t bytes[32];
        for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
        return *KeyProvider::from_bytes(bytes);
    }();
    return key;
}

std::vector<std::uint8_t> vault_file(std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> file(magic.begin(), magic.end());
    file.push_back(static_cast<std::uint8_t>(file_version & 0xff));
    file.push_back(static_cast<std::uint8_t>(file_version >> 8));
    auto envelope = db::age::encrypt(block, fixed_key().bytes(), 1);
    FUZZ_CHECK(envelope.has_value(), "sealing the block failed");
    file.insert(file.end(), envelope->begin(), envelope->end());
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    auto state = decode_file(vault_file(block), fixed_key());

    // LZ4 itself, given more room than any input of this size can need: when it inflates the
    // block to a state no larger than the reader's bound, the reader's own room was enough too.
    const std::size_t room = size * 256 + 1024;
    auto out = std::make_unique<char[]>(room);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(data), out.get(), static_cast<int>(size),
                                      static_cast<int>(room));
    if (n >= 0 && static_cast<std::size_t>(n) <= max_state_size)
        FUZZ_CHECK(state || state.error() != "vault payload is not a valid LZ4 block",
                   "a block LZ4 inflates within the bound was refused as invalid");
    if (n < 0) FUZZ_CHECK(!state, "a block LZ4 refuses was read as a state");
    if (!state) return 0;

    // An accepted state is what LZ4 inflated, byte for byte, and survives a rewrite.
    const auto inflated = std::span(reinterpret_cast<const std::uint8_t*>(out.get()), static_cast<std::size_t>(n));
    FUZZ_CHECK(std::ranges::equal(serialise(*state), inflated), "the state is not the inflated bytes");
    auto rewritten = encode_file(*state, fixed_key(), 1);
    FUZZ_CHECK(rewritten.has_value(), "rewriting an accepted state failed");
    auto reread = decode_file(*rewritten, fixed_key());
    FUZZ_CHECK(reread && std::ranges::equal(serialise(*reread), inflated), "rewrite and reread changed the state");
    return 0;
}
