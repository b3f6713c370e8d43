// The legacy text form of the master key: canonical unpadded Base64 of exactly 32 bytes, with
// any Unicode white space around it.
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "db/key_vault.h"

namespace quorvel::db {
namespace {

// Only a view of the text, which must outlive the result.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MasterKeyTextForm, OnlyTheCanonicalFormOf32BytesIsRead) {
    std::vector<std::uint8_t> key(32);
    // The cast keeps the low eight bits, so the values wrap: byte 0 is 5 and byte 7 is 264 - 256 =
    // 8.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const std::string b64 = base64::encode(key);
    // 32 bytes are 256 bits, and 43 characters of six bits hold 258, which leaves two unused bits
    // in the last character.
    ASSERT_EQ(b64.size(), 43u);
    std::string last_changed = b64;
    // The last byte of this key is 128, so its low four bits are zero and the text ends in "A";
    // adding one gives "B".
    last_changed.back() = static_cast<char>(last_changed.back() + 1);  // unused low bits set: not canonical
    struct Case {
        std::string why;
        std::string text;
        bool read;
    };
    // The URL-safe row has the right length and a valid last character, so only its alphabet can
    // be at fault. 31 and 33 bytes encode to 42 and 44 characters.
    const Case cases[] = {
        {"bare", b64, true},
        {"spaces around", "  " + b64 + "  ", true},
        {"a line feed after", b64 + "\n", true},
        {"tab before, CR LF after", "\t" + b64 + "\r\n", true},
        {"no-break space and ideographic space", "\xC2\xA0" + b64 + "\xE3\x80\x80", true},
        {"padded", b64 + "=", false},
        {"padded with space after", b64 + "= ", false},
        {"one character short", b64.substr(0, 42), false},
        {"33 bytes", base64::encode(std::vector<std::uint8_t>(33, 1)), false},
        {"31 bytes", base64::encode(std::vector<std::uint8_t>(31, 1)), false},
        {"white space inside", b64.substr(0, 20) + " " + b64.substr(20), false},
        {"URL-safe alphabet", std::string(42, '-') + "A", false},
        {"not canonical", last_changed, false},
        {"not UTF-8 around it", "\xFF" + b64, false},
        {"a zero byte after", b64 + std::string(1, '\0'), false},
        {"empty", "", false},
        {"only white space", " \n\t", false},
    };
    for (const Case& c : cases) {
        auto read = decode_master_key_text(bytes_of(c.text), platform::SecretTextEncoding::utf8);
        EXPECT_EQ(read.has_value(), c.read) << c.why;
        if (read && c.read) EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()), key) << c.why;
    }
}

}  // namespace
}  // namespace quorvel::db
