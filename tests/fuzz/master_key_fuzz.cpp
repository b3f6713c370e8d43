// The legacy text form of the master key on arbitrary bytes. A text is accepted only when it is
// the canonical unpadded Base64 of 32 bytes with nothing but white space around it; any 32 bytes
// written that way (the white space taken from the input) are read back, and the padded form is
// refused.
#include <array>

#include "crypto/base64.h"
#include "db/key_vault.h"
#include "fuzz_check.h"

namespace {

using namespace quorvel;

// A few of the white-space characters the reader trims, in UTF-8.
constexpr std::array<std::string_view, 8> spaces = {" ",        "\t",           "\r\n",         "\n",
                                                    "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", "\x0B"};

std::string white_space(std::string_view choice) {
    std::string out;
    for (char c : choice) out += spaces[static_cast<unsigned char>(c) % spaces.size()];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text = fuzz::as_text(data, size);

    constexpr auto utf8 = platform::SecretTextEncoding::utf8;
    // Where the store's tools write UTF-16 the same bytes may also be read that way.
    if (auto key = db::decode_master_key_text(bytes, platform::SecretTextEncoding::utf16le))
        FUZZ_CHECK(key->size() == 32, "a key that is not 32 bytes (UTF-16 reading)");
    if (auto key = db::decode_master_key_text(bytes, utf8)) {
        FUZZ_CHECK(key->size() == 32, "a key that is not 32 bytes");
        FUZZ_CHECK(text.find('=') == std::string_view::npos, "a padded text accepted");
        FUZZ_CHECK(text.find(db::base64::encode(*key)) != std::string_view::npos,
                   "an accepted text that is not the key's canonical form");
    }
    if (auto decoded = db::base64::decode(text))
        FUZZ_CHECK(db::base64::encode(*decoded) == text, "Base64 accepted in a form that is not canonical");

    // Any 32 bytes in the text form, with white space around it from the rest of the input.
    if (size >= 32) {
        const std::string encoded = db::base64::encode(bytes.first(32));
        const std::string_view rest = text.substr(32);
        const std::string before = white_space(rest.substr(0, rest.size() / 2));
        const std::string after = white_space(rest.substr(rest.size() / 2));
        const std::string stored = before + encoded + after;
        auto key = db::decode_master_key_text(fuzz::as_bytes(stored), utf8);
        FUZZ_CHECK(key && std::equal(key->begin(), key->end(), data, data + 32),
                   "the text form of a key not read back");
        const std::string padded = before + encoded + "=" + after;
        FUZZ_CHECK(!db::decode_master_key_text(fuzz::as_bytes(padded), utf8), "the padded form accepted");
    }
    return 0;
}
