// minisign signatures made by Debian's minisign tool and checked by ours: both of the tool's
// forms are accepted, and each way a key, a signature or a file can be wrong is refused with
// the error that names it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contract/config.h"
#include "crypto/base64.h"
#include "crypto/minisign.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

namespace quorvel::minisign {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_minisign;
using test::shell_quoted;
using test::write_file;

// The encoder leaves the padding out, while the tool's files carry it. One byte gives "QQ" and
// becomes "QQ==", and two bytes give "QUI" and become "QUI=".
std::string padded_base64(std::span<const std::uint8_t> bytes) {
    std::string text = db::base64::encode(bytes);
    while (text.size() % 4 != 0) text += '=';
    return text;
}
// Takes text, such as a whole signature file, and encodes its bytes as they are.
std::string padded_base64(std::string_view text) {
    return padded_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The lines come back without their line feeds, and a line feed at the end starts no further line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The ending follows every line, the last one too, so splitting one of the tool's files and
// joining it again gives the same text.
std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + std::string(end);
    return text;
}

// Lines count from zero. In a signature they are the untrusted comment, the signature, the trusted
// comment and the global signature. at() throws on a wrong index, so a mistaken case cannot pass
// unchanged text along.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    auto lines = lines_of(text);
    lines.at(index) = line;
    return joined(lines);
}

// The base64 line at index decoded, changed by edit, and encoded again.
std::string with_blob(const std::string& text, std::size_t index, const std::function<void(db::SecureBytes&)>& edit) {
    auto bytes = db::base64::decode_padded(lines_of(text).at(index));
    // ASSERT works only in functions that return nothing, so the failure is recorded here and the
    // text goes back unchanged.
    EXPECT_TRUE(bytes) << text;
    if (!bytes) return text;
    edit(*bytes);
    return with_line(text, index, padded_base64(*bytes));
}

// A key pair, a package of a few pieces' size and its two signatures, all made by the tool.
class MinisignTool : public ::testing::Test {
protected:
    // Both key pairs come first, because signing needs maker.key. The other key signs nothing and
    // only serves as the wrong key.
    void SetUp() override {
        other_key = test::make_minisign_key(dir.path(), "other");
        key = test::make_minisign_key(dir.path(), "maker");
        std::string package_bytes;
        // The package runs at least 1000 bytes past three read chunks, so checking it takes more
        // than one read. The running number makes each line different from the others.
        for (std::size_t i = 0; package_bytes.size() < 3 * read_chunk_bytes + 1000; ++i)
            package_bytes += "Quorvel package byte run " + std::to_string(i) + "\n";
        write_file(package, package_bytes);
        write_file(other_file, "another release's package\n");
        prehashed = sign(package, "", "release 1.4.0 for linux-x86_64");
        legacy = sign(package, "-l", "legacy release 1.4.0");
        // Carries the same key and trusted comment as the package's own signature, so only the
        // signed file differs.
        for_other_file = sign(other_file, "", "release 1.4.0 for linux-x86_64");
    }

    // An empty form leaves the tool at its default, the pre-hashed signature, and "-l" asks for
    // the legacy one. The comment is put between single quotes as it stands, so it must not
    // contain one.
    std::string sign(const fs::path& file, const std::string& form, const std::string& trusted_comment) {
        // The counter keeps the two signatures of the same package apart: their file names end in
        // deb1.minisig and deb2.minisig.
        const fs::path out = dir / (file.filename().string() + std::to_string(++signatures) + ".minisig");
        run_minisign("-S " + form + " -s " + shell_quoted(dir / "maker.key") + " -m " + shell_quoted(file) + " -x " +
                     shell_quoted(out) + " -t '" + trusted_comment + "'");
        return read_file(out);
    }

    // Runs the steps in a fixed order, key, then signature, then file, and returns the first
    // error. A case with a malformed key therefore never gets as far as its signature or its file.
    std::expected<Verified, Error> check(const std::string& key_text, const std::string& signature_field,
                                         const fs::path& file) {
        auto parsed_key = parse_public_key(key_text);
        if (!parsed_key) return std::unexpected(parsed_key.error());
        auto parsed_signature = parse_signature_field(signature_field);
        if (!parsed_signature) return std::unexpected(parsed_signature.error());
        return verify_file(file, *parsed_key, *parsed_signature);
    }

    // Declared first because the initialisers of package and other_file use it.
    test::TempDir dir;
    fs::path key, other_key;
    fs::path package = dir / "quorvel_1.4.0_amd64.deb";
    fs::path other_file = dir / "other.deb";
    std::string prehashed, legacy, for_other_file;
    int signatures = 0;
};

TEST_F(MinisignTool, AcceptsBothFormsInEitherFieldEncodingWithTheirTrustedComment) {
    struct Case {
        std::string why;
        std::string signature;
        Algorithm algorithm;
        std::string trusted_comment;
    };
    const std::string key_text = read_file(key);
    // In the base64 rows the whole signature file is encoded once more, its comments and line ends
    // included. The expected trusted comment must come out the same in either encoding.
    const Case accepted[] = {
        {"pre-hashed, as the tool signs by default", prehashed, Algorithm::Prehashed, "release 1.4.0 for linux-x86_64"},
        {"legacy (-l)", legacy, Algorithm::Legacy, "legacy release 1.4.0"},
        {"pre-hashed, the field holding the base64 of the file", padded_base64(prehashed), Algorithm::Prehashed,
         "release 1.4.0 for linux-x86_64"},
        {"legacy, the field holding the base64 of the file", padded_base64(legacy), Algorithm::Legacy,
         "legacy release 1.4.0"},
        {"lines ended by CR LF, as a Windows editor saves them", joined(lines_of(prehashed), "\r\n"),
         Algorithm::Prehashed, "release 1.4.0 for linux-x86_64"},
        {"no line end after the last line", prehashed.substr(0, prehashed.size() - 1), Algorithm::Prehashed,
         "release 1.4.0 for linux-x86_64"},
        {"another untrusted comment: nothing vouches for it", with_line(prehashed, 0, "untrusted comment: anything"),
         Algorithm::Prehashed, "release 1.4.0 for linux-x86_64"},
    };
    for (const Case& c : accepted) {
        // Parsed here only to see which algorithm was recognised; check parses the same field
        // again for the verification.
        auto signature = parse_signature_field(c.signature);
        ASSERT_TRUE(signature) << c.why << ": " << signature.error().text();
        EXPECT_EQ(signature->algorithm, c.algorithm) << c.why;
        auto verified = check(key_text, c.signature, package);
        ASSERT_TRUE(verified) << c.why << ": " << verified.error().text();
        EXPECT_EQ(verified->trusted_comment, c.trusted_comment) << c.why;
        // The tool names its key in the public key's comment; ours must read the same id.
        EXPECT_EQ(lines_of(key_text)[0], "untrusted comment: minisign public key " + key_id_text(verified->key_id))
            << c.why;
    }
}

TEST_F(MinisignTool, ReadsTheKeyFromItsFileAndFromTheBase64TheConfigurationHolds) {
    const std::string key_text = read_file(key);
    auto from_file = parse_public_key(key_text);
    // The configuration holds the base64 of the whole key file, comment line included, and not
    // just the key line.
    auto from_base64 = parse_public_key_base64(padded_base64(key_text));
    ASSERT_TRUE(from_file) << from_file.error().text();
    ASSERT_TRUE(from_base64) << from_base64.error().text();
    EXPECT_EQ(from_file->key, from_base64->key);
    EXPECT_EQ(from_file->key_id, from_base64->key_id);
    EXPECT_TRUE(check(key_text, prehashed, package));
}

TEST(Minisign, TheDeliveredUpdaterKeyIsReadWithTheIdItsCommentNames) {
    // Loads the defaults with nothing laid over them, so it is the delivered key that gets tested.
    auto config = load_config(default_config_json(), std::nullopt);
    ASSERT_TRUE(config) << config.error();
    auto key = parse_public_key_base64(config->updater_pubkey);
    ASSERT_TRUE(key) << key.error().text();
    // The parsed key no longer has its comment, so the field is decoded a second time to get at
    // the text.
    auto file_text = db::base64::decode_padded(config->updater_pubkey);
    ASSERT_TRUE(file_text);
    const std::string comment(file_text->begin(), file_text->end());
    // The line feed is part of the comparison, so the id must fill the rest of the line and cannot
    // merely be the start of a longer one.
    EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key " + key_id_text(key->key_id) + "\n"))
        << comment;
}

TEST_F(MinisignTool, RefusesEachWrongKeySignatureOrFileWithTheErrorThatSaysWhy) {
    using Kind = Error::Kind;
    struct Case {
        std::string why;
        std::string key;
        std::string signature;
        fs::path file;
        Kind kind;
    };
    // The second line of a key or signature decodes to two algorithm bytes, eight bytes of key id
    // and then the key or signature itself. Hence the edits below: b[1] changes the algorithm and
    // b[2] the id.
    const std::string key_text = read_file(key);
    // Same key bytes, another id: the id must be checked, not only the key.
    const std::string key_with_other_id = with_blob(key_text, 1, [](auto& b) { b[2] ^= 0x01; });
    const fs::path changed_byte = dir / "changed.deb";
    {
        std::string bytes = read_file(package);
        // This byte lies in the third read chunk, so a check that stopped after the first piece
        // would miss the change. The package is longer than three chunks, which keeps the index in
        // range.
        bytes[2 * read_chunk_bytes + 17] ^= 0x20;
        write_file(changed_byte, bytes);
    }
    const fs::path large = dir / "large.bin";
    {
        // The block closes the stream, and so writes out its bytes, before the file is resized.
        std::ofstream out(large, std::ios::binary);
        out << "large";
    }
    // Grows the file with zero bytes to exactly one byte above the bound, the smallest size that
    // must be refused.
    fs::resize_file(large, legacy_max_bytes + 1);
    // The tool really signs the large file, so the signature is genuine and the size is the only
    // reason left to refuse it.
    const std::string legacy_large = sign(large, "-l", "too large for the legacy form");
    const auto sig_lines = lines_of(prehashed);

    // Most rows change one thing in an otherwise good set. The global signature covers the trusted
    // comment, so changing either leaves the file's own signature valid and must give the separate
    // error. The signature line is 74 bytes in 100 characters; its first 96 are still proper
    // base64 for 72 bytes, so only a length check can find the cut.
    const Case refused[] = {
        {"another key", read_file(other_key), prehashed, package, Kind::KeyIdMismatch},
        {"the same key bytes with another key id", key_with_other_id, prehashed, package, Kind::KeyIdMismatch},
        {"one byte of the file changed (pre-hashed)", key_text, prehashed, changed_byte, Kind::BadSignature},
        {"one byte of the file changed (legacy)", key_text, legacy, changed_byte, Kind::BadSignature},
        {"a signature of another file", key_text, for_other_file, package, Kind::BadSignature},
        {"the trusted comment changed", key_text, with_line(prehashed, 2, "trusted comment: release 9.9.9"), package,
         Kind::BadGlobalSignature},
        {"the global signature of another signature", key_text, with_line(prehashed, 3, lines_of(legacy)[3]), package,
         Kind::BadGlobalSignature},
        {"the signature line cut short", key_text, with_line(prehashed, 1, sig_lines[1].substr(0, 96)), package,
         Kind::Malformed},
        {"the signature line a byte too long", key_text, with_blob(prehashed, 1, [](auto& b) { b.push_back(0); }),
         package, Kind::Malformed},
        {"the signature cut after its third line", key_text, joined({sig_lines[0], sig_lines[1], sig_lines[2]}),
         package, Kind::Malformed},
        // A lenient decoder skips what is not base64 and would read the same bytes.
        {"characters outside base64 inside the signature line", key_text,
         with_line(prehashed, 1, sig_lines[1].substr(0, 40) + "!*!*" + sig_lines[1].substr(40)), package,
         Kind::Malformed},
        {"the field neither a signature text nor base64", key_text, "not a signature at all", package, Kind::Malformed},
        {"the field base64 wrapped at 76 characters, as base64(1) writes it", key_text,
         padded_base64(prehashed).insert(76, "\n"), package, Kind::Malformed},
        {"an empty signature", key_text, "", package, Kind::Malformed},
        {"only the untrusted comment", key_text, sig_lines[0] + "\n", package, Kind::Malformed},
        {"a fifth line after the global signature", key_text, prehashed + "trailing\n", package, Kind::Malformed},
        {"an empty line after the global signature", key_text, prehashed + "\n", package, Kind::Malformed},
        {"white space after the signature line", key_text, with_line(prehashed, 1, sig_lines[1] + " "), package,
         Kind::Malformed},
        {"a carriage return inside the trusted comment", key_text,
         with_line(prehashed, 2, "trusted comment: release\r1.4.0"), package, Kind::Malformed},
        {"no \"trusted comment: \" on the third line", key_text, with_line(prehashed, 2, "release 1.4.0"), package,
         Kind::Malformed},
        {"no \"untrusted comment: \" on the first line", key_text,
         with_line(prehashed, 0, "untrusted comment:without its space"), package, Kind::Malformed},
        {"an algorithm that is neither Ed nor ED", key_text, with_blob(prehashed, 1, [](auto& b) { b[1] = 'X'; }),
         package, Kind::UnknownAlgorithm},
        {"a key file with a third line", key_text + "more\n", prehashed, package, Kind::Malformed},
        {"a key whose line is a byte short", with_blob(key_text, 1, [](auto& b) { b.pop_back(); }), prehashed, package,
         Kind::Malformed},
        {"a key that is not Ed25519", with_blob(key_text, 1, [](auto& b) { b[1] = 'D'; }), prehashed, package,
         Kind::UnknownAlgorithm},
        {"a file that is not there", key_text, prehashed, dir / "missing.deb", Kind::Unreadable},
        {"a folder in place of the file", key_text, prehashed, dir.path(), Kind::Unreadable},
        {"a legacy signature over a file above the legacy bound", key_text, legacy_large, large, Kind::LegacyTooLarge},
    };
    for (const Case& c : refused) {
        auto result = check(c.key, c.signature, c.file);
        // An accepted case has no error to read, so it is recorded as a failure and skipped, and
        // the remaining rows still run.
        if (result) {
            ADD_FAILURE() << c.why << ": accepted";
            continue;
        }
        EXPECT_EQ(result.error().kind, c.kind) << c.why << ": " << result.error().text();
        EXPECT_FALSE(result.error().text().empty()) << c.why;
    }
}

// A row without bytes expects a refusal, while the empty text is valid and gives zero bytes; the
// optional keeps the two apart. "QR==" would decode to the same "A" as "QQ==", but it sets one of
// the four unused bits, and accepting it would give one value two spellings.
TEST(MinisignBase64, PaddedFormIsReadOnlyWithExactlyThePaddingItsLengthNeeds) {
    struct Case {
        std::string why;
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"two bytes and one '='", "QUI=", "AB"},    {"one byte and two '='", "QQ==", "A"},
        {"three bytes, no padding", "QUJD", "ABC"}, {"nothing", "", ""},
        {"unpadded", "QQ", std::nullopt},           {"a '=' too many", "QUI==", std::nullopt},
        {"three '='", "Q===", std::nullopt},        {"a whole group of padding", "QUJD====", std::nullopt},
        {"'=' inside", "QQ=A", std::nullopt},       {"unused bits set", "QR==", std::nullopt},
        {"a line end", "QUJD\n", std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = db::base64::decode_padded(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(decoded) << c.why;
            continue;
        }
        // Stops before the value is read, as the next line dereferences the result.
        ASSERT_TRUE(decoded) << c.why;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.why;
    }
}

// Messages name keys as the tool prints them, so that a maker can find the key: a little-endian
// number in upper-case hex without leading zeros (one key in sixteen starts with a zero digit).
TEST(Minisign, KeyIdsAreWrittenAsTheToolPrintsThem) {
    // The bytes are read from last to first: F4 38 ... 17 18 prints as 1817...38F4. A last byte of
    // 00 drops two digits and 01 drops one, which shows that zeros go digit by digit and not in
    // pairs. An id of all zeros still prints a single "0".
    const struct {
        KeyId id;
        std::string text;
    } cases[] = {
        {{0xF4, 0x38, 0x81, 0xD6, 0x2D, 0xB5, 0x17, 0x18}, "1817B52DD68138F4"},
        {{0x3E, 0x9E, 0x18, 0x70, 0xCF, 0x85, 0x17, 0x00}, "1785CF70189E3E"},
        {{0x3E, 0xE1, 0x89, 0x01, 0xF7, 0x5C, 0x78, 0x01}, "1785CF70189E13E"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

}  // namespace
}  // namespace quorvel::minisign
