// The age reader on arbitrary bytes, under a fixed passphrase. The seeds are files written by our
// own encrypt() under that passphrase (make_seeds.cpp), so mutations reach the MAC and the chunks.
//
// The work factor a file names is capped at 4 here through decrypt()'s own parameter: at the
// production cap (23, used by the vault) one input could spend seconds and gigabytes in scrypt.
#include <algorithm>

#include "crypto/age.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel;

constexpr std::string_view passphrase = "quorvel fuzzing passphrase";
constexpr std::string_view other_passphrase = "quorvel fuzzing passphrasf";
constexpr int max_work_factor = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    auto plain = db::age::decrypt(file, fuzz::as_bytes(passphrase), max_work_factor);
    if (!plain) {
        FUZZ_CHECK(plain.error().starts_with("age: "), "every refusal is the reader's own text");
        return 0;
    }
    // Whatever the reader accepted is authenticated under this passphrase only.
    FUZZ_CHECK(!db::age::decrypt(file, fuzz::as_bytes(other_passphrase), max_work_factor),
               "a file opened with another passphrase too");
    // Chunks are 64 KiB + 16, and the plaintext is never longer than the input.
    FUZZ_CHECK(plain->size() < size, "plaintext longer than the file");
    // What came out goes back in and out unchanged.
    auto again = db::age::encrypt(*plain, fuzz::as_bytes(passphrase), 1);
    FUZZ_CHECK(again.has_value(), "encrypting an accepted plaintext failed");
    auto round = db::age::decrypt(*again, fuzz::as_bytes(passphrase), max_work_factor);
    FUZZ_CHECK(round && std::ranges::equal(*round, *plain), "round trip changed the plaintext");
    return 0;
}
