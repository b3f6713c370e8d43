// The legacy text form of the master key, as UTF-8 and as the UTF-16LE that Windows' own tools
// write into a credential.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "db/key_vault.h"

namespace quorvel::db {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::SecretTextEncoding;

// The cast wraps the values at 256: the key starts 201, 238 and then 275 - 256 = 19.
Bytes key_bytes() {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 201);
    return key;
}

Bytes utf8(const std::string& text) { return Bytes(text.begin(), text.end()); }

// UTF-16LE of text given as UTF-16 code units, as CredWriteW stores a wide string's bytes.
Bytes utf16le(const std::u16string& text) {
    Bytes out;
    for (char16_t u : text) {
        // The low byte goes first: "A" becomes 0x41 0x00, and the ideographic space U+3000 becomes
        // 0x00 0x30.
        out.push_back(static_cast<std::uint8_t>(u & 0xff));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// Turns each char into one code unit, which is right for ASCII only. Other characters are written
// as u"" literals in the tests.
std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Copies the key into a plain vector, so that a result can be compared directly with the expected
// bytes or with nullopt.
std::optional<Bytes> decoded(const Bytes& blob, SecretTextEncoding store) {
    auto key = decode_master_key_text(blob, store);
    if (!key) return std::nullopt;
    return Bytes(key->begin(), key->end());
}

const std::string b64 = base64::encode(key_bytes());

TEST(MasterKeyText, Utf8TextWithWhiteSpaceAroundIsTheKeyOnEveryStore) {
    // UTF-8 text has to be read on both kinds of store, so a store of the UTF-16 kind may not
    // assume that its blob is UTF-16.
    for (SecretTextEncoding store : {SecretTextEncoding::utf8, SecretTextEncoding::utf16le}) {
        for (const std::string& text : {b64, "  " + b64 + "\r\n", "\xE3\x80\x80" + b64 + "\xC2\xA0"}) {
            EXPECT_EQ(decoded(utf8(text), store), key_bytes()) << text;
        }
    }
}

TEST(MasterKeyText, Utf16TextIsTheKeyWhereTheStoresToolsWriteUtf16) {
    // 43 characters of two bytes each.
    ASSERT_EQ(utf16le(widened(b64)).size(), 86u);
    const std::u16string accepted[] = {
        widened(b64), u"  " + widened(b64) + u"\r\n",
        u"\u3000" + widened(b64) + u"\u00a0\t",  // ideographic and no-break spaces count as white space
    };
    for (const std::u16string& text : accepted) {
        EXPECT_EQ(decoded(utf16le(text), SecretTextEncoding::utf16le), key_bytes());
        // A store whose tools write UTF-8 reads those bytes as text with NULs: no key.
        EXPECT_EQ(decoded(utf16le(text), SecretTextEncoding::utf8), std::nullopt);
    }
}

TEST(MasterKeyText, Utf16BlobsThatAreNotExactlyTheKeyTextAreRefused) {
    struct Case {
        const char* what;
        Bytes blob;
    };
    Bytes odd = utf16le(widened(b64));
    // 87 bytes cannot be split into whole code units, although the first 86 are the right text.
    odd.push_back(0);
    Bytes big_endian;
    // The zero byte comes first here, the reverse of what utf16le writes for ASCII.
    for (char c : b64) big_endian.insert(big_endian.end(), {0, static_cast<std::uint8_t>(c)});
    // Each row stays close to the accepted text and breaks one rule. A terminating NUL and a
    // byte-order mark do not count as white space, so they are not trimmed away. 42 characters
    // hold 252 bits, four short of a key.
    const Case refused[] = {
        {"one byte more than UTF-16", odd},
        {"UTF-16 big-endian", big_endian},
        {"padded", utf16le(widened(b64 + "="))},
        {"31 bytes and a half", utf16le(widened(b64.substr(0, 42)))},
        {"33 bytes", utf16le(widened(base64::encode(Bytes(33, 7))))},
        {"a terminating NUL", utf16le(widened(b64) + u'\0')},
        {"a byte-order mark", utf16le(u"\ufeff" + widened(b64))},
        {"an unpaired high surrogate", utf16le(u"\xd800" + widened(b64))},
        {"an unpaired low surrogate", utf16le(widened(b64) + u"\xdc00")},
        {"white space inside", utf16le(widened(b64.substr(0, 20) + " " + b64.substr(20)))},
        {"empty", Bytes{}},
    };
    for (const Case& c : refused) EXPECT_EQ(decoded(c.blob, SecretTextEncoding::utf16le), std::nullopt) << c.what;
}

TEST(MasterKeyText, InvalidUtf8IsRefusedWhenItIsNotUtf16TextEither) {
    // The 16 bytes are an even count, so the length alone does not rule out UTF-16. They would
    // make eight code units, far fewer than the 43 a key needs.
    const Bytes junk = {0xff, 0xfe, 0xfd, 0x80, 0x81, 0x00, 0xc3, 0x28, 0xa0, 0xa1, 0xe2, 0x28, 0xa1, 0xf0, 0x28, 0x8c};
    EXPECT_EQ(decoded(junk, SecretTextEncoding::utf8), std::nullopt);
    EXPECT_EQ(decoded(junk, SecretTextEncoding::utf16le), std::nullopt);
}

}  // namespace
}  // namespace quorvel::db
