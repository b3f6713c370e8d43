// The age v1 passphrase format: round trips, the exact layout we write, strict reading, and
// interoperability both ways with the reference command-line tool (Debian's `age`).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/age.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"

namespace quorvel::db {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most tests use a small work factor: the format is the same and scrypt at 19 takes seconds.
constexpr int fast = 10;

// Copies the characters alone, with no terminating zero, so bytes("") is empty and the size equals
// the text's length.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// Fills n bytes from a xorshift generator with a fixed seed, so each run sees the same data and a
// failure can be repeated. The bytes vary along the buffer, so a chunk that came back lost or
// swapped would show in the comparison.
Bytes pattern(std::size_t n) {
    Bytes out(n);
    std::uint32_t x = 0x9e3779b9u;
    for (auto& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

const Bytes passphrase = bytes("correct horse battery staple");

// ASSERT cannot be used in a function that returns a value, so a failed encryption is recorded
// with EXPECT and an empty vector is returned. The calling test then goes on with a file of no
// bytes.
Bytes encrypt_ok(std::span<const std::uint8_t> plain, int work_factor = fast) {
    auto file = age::encrypt(plain, passphrase, work_factor);
    EXPECT_TRUE(file) << file.error();
    return file.value_or(Bytes{});
}

// Folds both outcomes into one string: the error message, or "<decrypted>" on success. A test can
// thus demand an exact message, or accept any refusal by comparing with EXPECT_NE. The passphrase
// used here is the right one; tests of a wrong one call age::decrypt directly.
std::string decrypt_error(std::span<const std::uint8_t> file, int max_work_factor = age::default_max_work_factor) {
    auto plain = age::decrypt(file, passphrase, max_work_factor);
    return plain ? std::string("<decrypted>") : plain.error();
}

// The header's lines, split at "\n" up to the MAC line.
std::vector<std::string> header_lines(const Bytes& file) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // The only way out is a line that starts with "---", so the file must hold a whole header.
    // Stopping there also keeps the binary payload, which may contain newline bytes, from being
    // split.
    while (true) {
        std::size_t nl = std::find(file.begin() + static_cast<long>(pos), file.end(), '\n') - file.begin();
        lines.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(nl));
        pos = nl + 1;
        if (lines.back().starts_with("---")) return lines;
    }
}

// Replaces the header with other lines (the payload is kept as it is).
Bytes with_header(const Bytes& file, const std::vector<std::string>& lines) {
    auto old = header_lines(file);
    std::size_t old_size = 0;
    // The extra 1 is the newline that header_lines() dropped. With a two-digit work factor the
    // lines have 21, 35, 43 and 47 characters, which with 4 newlines gives 150.
    for (auto& l : old) old_size += l.size() + 1;
    std::string header;
    for (auto& l : lines) header += l + "\n";
    Bytes out(header.begin(), header.end());
    // The MAC is not computed anew, so a header with changed lines no longer matches its MAC line.
    // Where a test expects a more specific message than "bad header MAC", it also shows that this
    // check comes before the MAC check.
    out.insert(out.end(), file.begin() + static_cast<long>(old_size), file.end());
    return out;
}

class AgeRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AgeRoundTrip, DecryptsWhatItEncrypted) {
    const Bytes plain = pattern(GetParam());
    const Bytes file = encrypt_ok(plain);
    // Rounds up to whole chunks, but an empty plaintext still has one chunk, which is nothing but
    // a tag. With 65536-byte chunks, 65536 bytes make 1 chunk, 65537 make 2 and 200000 make 4.
    const std::size_t chunks = plain.empty() ? 1 : (plain.size() + age::chunk_size - 1) / age::chunk_size;
    // Header (the work factor has two digits) + payload nonce + data + one tag per chunk.
    EXPECT_EQ(file.size(), age::header_size_two_digit_work_factor + 16 + plain.size() + 16 * chunks);
    auto back = age::decrypt(file, passphrase);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(std::equal(back->begin(), back->end(), plain.begin(), plain.end()));
}

// The sizes sit on the chunk boundaries: nothing, a single byte, exactly one full chunk, one byte
// more, and three full chunks with a partial fourth.
INSTANTIATE_TEST_SUITE_P(Sizes, AgeRoundTrip, ::testing::Values(0, 1, 65536, 65537, 200000));

TEST(Age, WritesTheScryptStanzaWithWorkFactor19ByDefault) {
    // No work factor is passed, so this goes through the default and pays the full scrypt cost,
    // here and again in the decryption below.
    const Bytes file = age::encrypt(bytes("vault"), passphrase).value();
    auto lines = header_lines(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "age-encryption.org/v1");
    EXPECT_TRUE(lines[1].starts_with("-> scrypt "));
    EXPECT_TRUE(lines[1].ends_with(" 19"));
    EXPECT_EQ(lines[1].size(), 10 + 22 + 3u);    // 22 characters of salt
    EXPECT_EQ(lines[2].size(), 43u);             // the wrapped 16-byte file key and its tag
    EXPECT_EQ(lines[3].size(), 4 + 43u);         // "--- " and the MAC
    EXPECT_EQ(file.size(), 150 + 16 + 5 + 16u);  // the 150-byte header of the vault format
    EXPECT_EQ(text(age::decrypt(file, passphrase).value()), "vault");
}

TEST(Age, FreshSaltFileKeyAndNonceEveryTime) {
    const Bytes a = encrypt_ok(bytes("same"));
    const Bytes b = encrypt_ok(bytes("same"));
    EXPECT_NE(header_lines(a)[1], header_lines(b)[1]);
    EXPECT_NE(header_lines(a)[2], header_lines(b)[2]);
    // The last 36 bytes are the whole payload: 16 of nonce, 4 of encrypted "same" and 16 of tag.
    EXPECT_NE(Bytes(a.end() - 36, a.end()), Bytes(b.end() - 36, b.end()));
}

TEST(Age, WrongPassphraseIsRefused) {
    const Bytes file = encrypt_ok(bytes("secret"));
    EXPECT_EQ(age::decrypt(file, bytes("wrong")).error(), "age: incorrect passphrase");
}

TEST(Age, ChangedHeaderMacIsRefused) {
    Bytes file = encrypt_ok(bytes("secret"));
    auto lines = header_lines(file);
    // Index 4 is the first character after "--- ". Swapping it for another letter of the alphabet
    // keeps the line valid base64, so it is the comparison of the MAC that fails and not the
    // parsing. The choice between A and B makes sure the character really changes.
    lines[3][4] = lines[3][4] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decrypt_error(with_header(file, lines)), "age: bad header MAC");
}

TEST(Age, ChangedPayloadByteIsRefused) {
    // One size gives a single chunk, the other two, so the last byte is tested both in a first
    // chunk and in a later one.
    for (std::size_t size : {1u, 100000u}) {
        Bytes file = encrypt_ok(pattern(size));
        // The first position is the start of the payload nonce and the last is the end of the
        // final tag. The middle one lies 4 bytes past the nonce: inside the tag when the plaintext
        // is 1 byte, inside the encrypted data of the first chunk when it is 100000.
        for (std::size_t at :
             {age::header_size_two_digit_work_factor, age::header_size_two_digit_work_factor + 20, file.size() - 1}) {
            Bytes changed = file;
            changed[at] ^= 0x01;
            EXPECT_NE(decrypt_error(changed), "<decrypted>") << size << " @" << at;
        }
    }
}

TEST(Age, TruncatedFileIsRefused) {
    const Bytes file = encrypt_ok(pattern(200000));
    // The cuts run from the end to the start: within the last chunk, right after the first chunk,
    // after the nonce, inside the nonce, after the header, inside the header, and an empty file.
    // The cut at 150 + 16 + 65552 leaves a complete chunk with a good tag (65536 + 16), so it can
    // be refused only because that chunk is not marked as the last.
    for (std::size_t keep : {file.size() - 1, file.size() - 16, std::size_t{150 + 16 + 65552}, std::size_t{150 + 16},
                             std::size_t{150 + 10}, std::size_t{150}, std::size_t{100}, std::size_t{0}}) {
        EXPECT_NE(decrypt_error(Bytes(file.begin(), file.begin() + static_cast<long>(keep))), "<decrypted>") << keep;
    }
}

TEST(Age, DataAfterTheLastChunkIsRefused) {
    // A full last chunk followed by more data, and a short last chunk followed by more data.
    Bytes full = encrypt_ok(pattern(65536));
    // 17 bytes are the size of a chunk with one byte of data and its tag, so the addition could
    // pass for another chunk by its length.
    full.insert(full.end(), 17, 0x42);
    EXPECT_EQ(decrypt_error(full), "age: trailing data after the last payload chunk");
    Bytes short_last = encrypt_ok(pattern(70000));
    // The last chunk holds 70000 - 65536 = 4464 bytes, so there is still room in it and the added
    // byte is read as part of it. The exact message is left open here.
    short_last.push_back(0);
    EXPECT_NE(decrypt_error(short_last), "<decrypted>");
}

TEST(Age, WorkFactorAboveTheLimitIsRefusedBeforeAnyWork) {
    const Bytes file = encrypt_ok(bytes("secret"));
    auto lines = header_lines(file);
    // Cuts at the last space, which leaves "-> scrypt " and the salt, so that only the number
    // changes.
    std::string stanza = lines[1].substr(0, lines[1].rfind(' '));
    lines[1] = stanza + " 24";
    // Neither the wrapped key nor the MAC fits a factor of 24, so getting this message shows that
    // the limit is checked before either is tried.
    EXPECT_EQ(decrypt_error(with_header(file, lines)), "age: scrypt work factor 24 is above the limit 23");
    lines[1] = stanza + " 100";
    EXPECT_EQ(decrypt_error(with_header(file, lines)), "age: scrypt work factor 100 is above the limit 23");
    // The limit is the reader's: a file written at 10 is refused by a reader that allows 9.
    EXPECT_EQ(decrypt_error(file, fast - 1), "age: scrypt work factor 10 is above the limit 9");
    // The limit is inclusive: 10 is accepted where 10 is allowed.
    EXPECT_EQ(decrypt_error(file, fast), "<decrypted>");
}

TEST(Age, MalformedWorkFactorIsRefused) {
    const Bytes file = encrypt_ok(bytes("secret"));
    auto lines = header_lines(file);
    std::string stanza = lines[1].substr(0, lines[1].rfind(' '));
    // None of these is above the limit, so it is the spelling that is refused: a leading zero,
    // zero itself, a sign, and a character after the digits.
    for (std::string wf : {"010", "0", "-1", "1x", "+9"}) {
        lines[1] = stanza + " " + wf;
        EXPECT_EQ(decrypt_error(with_header(file, lines)), "age: malformed scrypt work factor") << wf;
    }
}

TEST(Age, SecondStanzaIsRefused) {
    const Bytes file = encrypt_ok(bytes("secret"));
    auto lines = header_lines(file);
    // Another scrypt stanza, and a stanza of another type, each beside the first.
    for (std::vector<std::string> extra :
         {std::vector<std::string>{lines[1], lines[2]}, std::vector<std::string>{"-> X25519 abc", ""}}) {
        auto changed = lines;
        // Position 3 is behind the first stanza's two lines and before the MAC line. The empty
        // string in the second case is that stanza's body: a body ends with a line shorter than 64
        // characters, which may be empty.
        changed.insert(changed.begin() + 3, extra.begin(), extra.end());
        EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: an scrypt recipient stanza must be the only stanza");
    }
    auto other_only = lines;
    other_only[1] = "-> X25519 abc";
    EXPECT_EQ(decrypt_error(with_header(file, other_only)),
              "age: no scrypt recipient stanza (the file was not encrypted with a passphrase)");
}

TEST(Age, NonCanonicalBase64IsRefused) {
    const Bytes file = encrypt_ok(bytes("secret"));
    auto lines = header_lines(file);
    // The salt starts after the 10 characters of "-> scrypt " and is 22 characters long.
    std::string salt = lines[1].substr(10, 22);
    // The last salt character carries 2 data bits and 4 unused bits that must be zero.
    auto non_canonical = [](std::string b64) {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::size_t v = alphabet.find(b64.back());
        // Setting the lowest bit changes a canonical last character, whose unused bits are zero,
        // without changing the bytes it stands for: 'Q' (16) becomes 'R' (17). It serves the
        // 43-character values as well, whose last character has 2 unused bits.
        b64.back() = alphabet[v | 1];
        return b64;
    };
    auto changed = lines;
    changed[1] = "-> scrypt " + non_canonical(salt) + " 10";
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: malformed scrypt salt");
    changed = lines;
    // "==" would be the correct padding for 22 characters in ordinary base64; age allows none.
    changed[1] = "-> scrypt " + salt + "== 10";
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: malformed scrypt salt");
    changed = lines;
    changed[2] = non_canonical(lines[2]);
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: recipient stanza body is not canonical base64");
    changed = lines;
    changed[2] = lines[2] + "=";
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: recipient stanza body is not canonical base64");
    changed = lines;
    changed[3] = non_canonical(lines[3]);
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: malformed header MAC line");
}

TEST(Age, MalformedHeadersAreRefused) {
    const Bytes file = encrypt_ok(bytes("secret"));
    auto lines = header_lines(file);
    auto changed = lines;
    changed[0] = "age-encryption.org/v2";
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: not an age v1 file (unknown header line)");
    changed = lines;
    // The second space makes an empty argument, which is refused before the type is looked at.
    changed[1] = "->  scrypt x 10";
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: malformed recipient stanza arguments");
    changed = {lines[0], lines[3]};
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: header has no recipient stanza");
    changed = lines;
    changed[1] = "-> scrypt " + lines[1].substr(10, 22);  // the work factor missing
    EXPECT_EQ(decrypt_error(with_header(file, changed)), "age: malformed scrypt recipient stanza");
    changed = lines;
    // A body line of 64 characters is a full one, so the reader has to take the next line as more
    // of the body.
    changed[2] = std::string(64, 'A');  // the body continues onto the MAC line
    EXPECT_NE(decrypt_error(with_header(file, changed)), "<decrypted>");
}

TEST(Base64, StrictUnpaddedCanonical) {
    EXPECT_EQ(base64::encode(bytes("")), "");
    EXPECT_EQ(base64::encode(bytes("f")), "Zg");
    EXPECT_EQ(base64::encode(bytes("fo")), "Zm8");
    EXPECT_EQ(base64::encode(bytes("foo")), "Zm9v");
    EXPECT_EQ(text(base64::decode("Zm8").value()), "fo");
    EXPECT_FALSE(base64::decode("Zm8="));  // padding
    // '9' is 61, binary 111101, and its low 2 bits belong to no byte; the canonical form of these
    // two bytes is "Zm8". In the same way 'h' is 33 where "Zg" ends in 32.
    EXPECT_FALSE(base64::decode("Zm9"));   // unused bits set
    EXPECT_FALSE(base64::decode("Zh"));    // unused bits set
    EXPECT_FALSE(base64::decode("Z"));     // impossible length
    EXPECT_FALSE(base64::decode("Zm-v"));  // URL alphabet
    EXPECT_FALSE(base64::decode("Zm 9v"));
}

// ---------------------------------------------------------------- the reference tool

// The age tool reads a passphrase only from a terminal; `script` gives it one whose input is
// ours (the two lines of a passphrase and its confirmation when encrypting).
int run_age(const std::string& args, const std::string& typed) {
    // -e makes script return the exit status of age, and -E never keeps the typed text from being
    // echoed. The arguments stand inside single quotes and are split by a shell, so paths passed
    // in must contain neither quotes nor spaces.
    std::string command = "script -q -e -E never -c 'age " + args + "' /dev/null >/dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return -1;
    std::fputs(typed.c_str(), pipe);
    // pclose() waits for the command to end, so the output file is complete when the caller reads
    // it. -1 cannot be mistaken for an exit status, which is never negative.
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AgeInterop, ReferenceToolIsInstalled) {
    // A test of its own, so that a missing tool is named as the cause beside the failures it
    // brings to the two tests below.
    ASSERT_EQ(std::system("command -v age >/dev/null && command -v script >/dev/null"), 0)
        << "install Debian's age and util-linux' script (scripts/install-deps.sh)";
}

TEST(AgeInterop, ReferenceToolDecryptsOurFile) {
    test::TempDir tmp;
    const Bytes plain = pattern(65537);
    const Bytes file = age::encrypt(plain, passphrase).value();  // work factor 19, as the vault
    test::write_file(tmp / "ours.age", text(file));
    // Decrypting asks for the passphrase once, so one line is typed.
    ASSERT_EQ(run_age("-d -o " + (tmp / "plain").string() + " " + (tmp / "ours.age").string(), text(passphrase) + "\n"),
              0);
    EXPECT_EQ(test::read_file(tmp / "plain"), text(plain));
    // And it agrees that a wrong passphrase is wrong.
    EXPECT_NE(run_age("-d -o " + (tmp / "other").string() + " " + (tmp / "ours.age").string(), "wrong\n"), 0);
}

TEST(AgeInterop, WeDecryptTheReferenceToolsFile) {
    test::TempDir tmp;
    const Bytes plain = pattern(65537);
    test::write_file(tmp / "plain", text(plain));
    // Encrypting asks twice, so the same line is typed again as the confirmation.
    const std::string typed = text(passphrase) + "\n" + text(passphrase) + "\n";
    ASSERT_EQ(run_age("-p -o " + (tmp / "theirs.age").string() + " " + (tmp / "plain").string(), typed), 0);
    const std::string theirs = test::read_file(tmp / "theirs.age");
    auto back = age::decrypt(bytes(theirs), passphrase);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(text(*back), text(plain));
    EXPECT_EQ(age::decrypt(bytes(theirs), bytes("wrong")).error(), "age: incorrect passphrase");
}

}  // namespace
}  // namespace quorvel::db
