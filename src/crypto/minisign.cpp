/*
 * Reads minisign keys and signatures from text and checks a file on disk against them. Text first
 * passes lines_of, which settles its size, line count and first prefix; decode_blob then decodes a
 * base64 line to an exact size, and take cuts the fields out by offset. The resulting PublicKey
 * and Signature go to verify_file, which compares key ids, checks the global signature and only
 * then reads the file. A parsed Signature has proved nothing yet: its comment counts only once it
 * comes back in a Verified. Failures travel as an Error with a kind and a detail.
 */
#include "crypto/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "crypto/base64.h"
#include "platform/utf8_path.h"

namespace quorvel::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t algorithm_size = 2;
// 42 bytes, which are 56 base64 characters; the 74 bytes of a signature blob take 100, the last
// being '='.
constexpr std::size_t key_blob_size = algorithm_size + 8 + 32;
constexpr std::size_t signature_blob_size = algorithm_size + 8 + 64;

// std::unexpected<Error> converts to an expected of whatever value type, so this one helper serves
// the parsing, reading and verifying functions alike.
std::unexpected<Error> refused(Error::Kind kind, std::string detail) {
    return std::unexpected(Error{kind, std::move(detail)});
}

std::unexpected<Error> malformed(std::string detail) { return refused(Error::Kind::Malformed, std::move(detail)); }

// Exactly `count` lines, each ended by "\n" or "\r\n" except that the last may end the text.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
    // The views point into text, so the caller must keep that text alive while it uses the lines.
    std::vector<std::string_view> lines;
    // Stopping at count leaves surplus text behind for the check below. With a count of 2, "a\nb"
    // and "a\nb\n" both pass, while "a\nb\n\n" leaves a "\n" over and is refused.
    while (!text.empty() && lines.size() < count) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only a carriage return in front of a line feed belongs to the line end. A last line
        // without a line feed keeps its "\r" and is refused below.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    if (lines.size() != count || !text.empty()) return std::nullopt;
    // A carriage return of its own would make two texts of one comment: "x\r" and "x" read from
    // "x\r\r\n" and "x\r\n" alike once line ends are taken off.
    for (std::string_view line : lines)
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
    return lines;
}

// The bytes are copied out of the secure buffer into a plain string; the keys and signatures read
// here are public.
std::optional<std::string> decode_base64_text(std::string_view text) {
    auto bytes = db::base64::decode_padded(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Does no bounds check of its own: it relies on decode_blob having fixed the size. From a 42-byte
// key blob, take<32> at offset 10 reads bytes 10 to 41, exactly to the end.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

// The base64 line of a key or signature, checked for its exact decoded size.
std::expected<db::SecureBytes, Error> decode_blob(std::string_view line, std::size_t size, std::string_view what) {
    auto bytes = db::base64::decode_padded(line);
    if (!bytes) return malformed(std::string(what) + " is not standard padded base64");
    if (bytes->size() != size)
        return malformed(std::string(what) + " holds " + std::to_string(bytes->size()) + " bytes instead of " +
                         std::to_string(size));
    return std::move(*bytes);
}

std::expected<std::vector<std::string_view>, Error> lines_of(std::string_view text, std::size_t count,
                                                             std::string_view what) {
    if (text.empty()) return malformed(std::string(what) + " is empty");
    // Checked before splitting, so oversized text is neither searched for lines nor decoded.
    if (text.size() > text_max_bytes)
        return malformed(std::string(what) + " is " + std::to_string(text.size()) + " bytes, at most " +
                         std::to_string(text_max_bytes) + " are accepted");
    auto lines = split_lines(text, count);
    if (!lines)
        return malformed(std::string(what) + " is not exactly " + std::to_string(count) +
                         " lines, or holds a carriage return inside a line");
    if (!(*lines)[0].starts_with(untrusted_prefix))
        return malformed(std::string(what) + "'s first line does not begin with \"untrusted comment: \"");
    return *lines;
}

// The deleters let unique_ptr release OpenSSL's objects on early returns as well.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// False means a signature that does not match, but also a key or context that OpenSSL could not
// set up, so a failure of either sort refuses the file.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // Ed25519 hashes internally: no digest is named, and the message goes in whole.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Compared with 1 rather than tested for non-zero, because OpenSSL may report errors with
    // other values than 0.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unexpected<Error> unreadable(const std::filesystem::path& file, std::string_view why) {
    return refused(Error::Kind::Unreadable, path_to_utf8(file) + ": " + std::string(why));
}

// Hands each piece of the file to on_piece in order, stopping at the first refusal.
template <class OnPiece>
std::expected<void, Error> read_in_pieces(const std::filesystem::path& file, OnPiece on_piece) {
    // In text mode Windows would translate line ends, and the bytes hashed would not be those on
    // disk.
    std::ifstream in(file, std::ios::binary);
    if (!in) return unreadable(file, "it cannot be opened");
    std::vector<char> buffer(read_chunk_bytes);
    while (true) {
        // A short read still delivers bytes, so gcount is used before the stream's state is
        // tested. A file of 150000 bytes comes as pieces of 65536, 65536 and 18928; an empty file
        // gives no piece and succeeds.
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) {
            // The span points into the buffer that the next read overwrites, so on_piece must use
            // up or copy the bytes before it returns.
            if (auto r =
                    on_piece(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
                !r)
                return r;
        }
        // The end of the file has to be tested before the general failure test: a short last read
        // sets the fail bit too, and in the other order an ordinary end would be reported as a
        // read error.
        if (in.eof() && !in.bad()) return {};
        // Anything else that stops the stream (a read error, a folder in place of the file)
        // is an end of its own: read() does nothing more once it has failed.
        if (!in) return unreadable(file, "reading it failed");
    }
}

// Memory use stays at one buffer whatever the file's size, and the digest does not depend on where
// the pieces are cut.
std::expected<std::array<std::uint8_t, 64>, Error> blake2b512_of_file(const std::filesystem::path& file) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return refused(Error::Kind::Unreadable, "OpenSSL offers no BLAKE2b-512");
    auto read = read_in_pieces(file, [&](std::span<const std::uint8_t> piece) -> std::expected<void, Error> {
        if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1)
            return refused(Error::Kind::Unreadable, "hashing failed");
        return {};
    });
    // The callback's own refusal arrives here the same way as a failed read, with its kind and
    // detail kept.
    if (!read) return std::unexpected(read.error());
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size())
        return refused(Error::Kind::Unreadable, "hashing failed");
    return digest;
}

// Serves both size checks. Called from the reading loop, the number is what had been read up to
// then, not the size of the whole file.
std::unexpected<Error> legacy_too_large(std::uint64_t size) {
    return refused(Error::Kind::LegacyTooLarge, "the file is " + std::to_string(size) +
                                                    " bytes; a legacy signature is checked only up to " +
                                                    std::to_string(legacy_max_bytes) + " bytes");
}

std::expected<std::vector<std::uint8_t>, Error> whole_file_for_legacy(const std::filesystem::path& file) {
    // A failing file_size is not reported here: the read that follows meets the same file and
    // gives the reason if it cannot be opened.
    std::error_code ec;
    // The size on disk spares reading a large file only to refuse it; the count below holds
    // should the file grow while it is read.
    if (const auto size = std::filesystem::file_size(file, ec); !ec && size > legacy_max_bytes)
        return legacy_too_large(size);
    std::vector<std::uint8_t> message;
    auto read = read_in_pieces(file, [&](std::span<const std::uint8_t> piece) -> std::expected<void, Error> {
        // Tested before the insert, so message never grows past the limit. Exactly 67108864 bytes
        // are accepted, one more is refused.
        if (message.size() + piece.size() > legacy_max_bytes) return legacy_too_large(message.size() + piece.size());
        message.insert(message.end(), piece.begin(), piece.end());
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return message;
}

}  // namespace

std::string Error::text() const {
    std::string_view what;
    // There is no default case: a new Kind needs its own line here, or its text would start empty.
    switch (kind) {
        case Kind::Malformed: what = "malformed minisign key or signature"; break;
        case Kind::UnknownAlgorithm: what = "unknown signature algorithm"; break;
        case Kind::KeyIdMismatch: what = "signed with another key than the trusted one"; break;
        case Kind::BadSignature: what = "bad signature: the file is not the one that was signed"; break;
        case Kind::BadGlobalSignature:
            what = "bad global signature: the trusted comment is not the one that was signed";
            break;
        case Kind::LegacyTooLarge: what = "legacy signature over a file too large to check"; break;
        case Kind::Unreadable: what = "the signed file could not be read"; break;
    }
    return detail.empty() ? std::string(what) : std::string(what) + " (" + detail + ")";
}

std::string key_id_text(const KeyId& id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The last byte is the most significant, so the digits are built from the back: F4 38 81 D6 2D
    // B5 17 18 becomes 1817B52DD68138F4.
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        out += digits[*byte >> 4];
        out += digits[*byte & 0xf];
    }
    // minisign prints the number without leading zeros ("%" PRIX64).
    const std::size_t first = std::min(out.find_first_not_of('0'), out.size() - 1);
    // For an id of eight zero bytes the search finds nothing, the minimum falls back to the last
    // position, 15, and a single "0" is returned.
    return out.substr(first);
}

std::expected<PublicKey, Error> parse_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text, 2, "the public key");
    if (!lines) return std::unexpected(lines.error());
    auto blob = decode_blob((*lines)[1], key_blob_size, "the public key's second line");
    if (!blob) return std::unexpected(blob.error());
    // The size was settled first, so a blob of another length is reported as malformed, and only
    // one of the right length as an unknown algorithm.
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd')
        return refused(Error::Kind::UnknownAlgorithm, "the public key is not an Ed25519 key (\"Ed\")");
    return PublicKey{take<8>(*blob, algorithm_size), take<32>(*blob, algorithm_size + 8)};
}

std::expected<PublicKey, Error> parse_public_key_base64(std::string_view base64_of_file) {
    // There are two layers of base64: this one around the whole key file, and the one on its
    // second line, which parse_public_key decodes. The decoded text may go away afterwards, since
    // PublicKey holds arrays and no views.
    auto text = decode_base64_text(base64_of_file);
    if (!text) return malformed("the public key is not the standard padded base64 of a key file");
    return parse_public_key(*text);
}

std::expected<Signature, Error> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text, 4, "the signature");
    if (!lines) return std::unexpected(lines.error());
    auto blob = decode_blob((*lines)[1], signature_blob_size, "the signature's second line");
    if (!blob) return std::unexpected(blob.error());
    if (!(*lines)[2].starts_with(trusted_prefix))
        return malformed("the signature's third line does not begin with \"trusted comment: \"");
    // This line holds the bare 64 bytes, without algorithm or key id, written as 88 characters
    // ending in "==".
    auto global = decode_blob((*lines)[3], 64, "the signature's global signature");
    if (!global) return std::unexpected(global.error());

    Signature s;
    // The two algorithms differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    const std::string_view algorithm(reinterpret_cast<const char*>(blob->data()), algorithm_size);
    if (algorithm == "ED") s.algorithm = Algorithm::Prehashed;
    else if (algorithm == "Ed") s.algorithm = Algorithm::Legacy;
    else return refused(Error::Kind::UnknownAlgorithm, "the signature's algorithm is neither \"Ed\" nor \"ED\"");
    s.key_id = take<8>(*blob, algorithm_size);
    s.signature = take<64>(*blob, algorithm_size + 8);
    // Copied byte for byte after the prefix, without its line end. The global signature covers
    // exactly these bytes, so trimming or converting them would make a good signature fail.
    s.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
    s.global_signature = take<64>(*global, 0);
    return s;
}

std::expected<Signature, Error> parse_signature_field(std::string_view field) {
    // Compared without the prefix's last space, so a text that lacks only the space is still
    // parsed as text and refused for its first line, not as bad base64. Base64 cannot begin this
    // way, as it has no space or colon.
    if (field.starts_with(untrusted_prefix.substr(0, untrusted_prefix.size() - 1))) return parse_signature(field);
    if (field.empty()) return malformed("the signature is empty");
    auto text = decode_base64_text(field);
    if (!text) return malformed("the signature is neither a .minisig text nor its standard padded base64");
    return parse_signature(*text);
}

std::expected<Verified, Error> verify_file(const std::filesystem::path& file, const PublicKey& key,
                                           const Signature& signature) {
    // Neither signature covers the key id, so a match proves nothing by itself; the test gives a
    // wrong key its own message instead of a bad signature.
    if (signature.key_id != key.key_id)
        return refused(Error::Kind::KeyIdMismatch, "the signature names key " + key_id_text(signature.key_id) +
                                                       ", the trusted key is " + key_id_text(key.key_id));

    // The global signature first: it needs no read of a package that may be hundreds of MB.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    // The signed message is the 64 signature bytes followed by the comment, 84 bytes for a comment
    // of 20. Having the signature in front ties the comment to it, so a comment cannot be moved to
    // another file's signature.
    const auto comment = bytes_of(signature.trusted_comment);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, signed_comment, signature.global_signature))
        return refused(Error::Kind::BadGlobalSignature, "");

    bool good = false;
    // For a pre-hashed signature the message given to Ed25519 is the 64-byte digest itself; for a
    // legacy one it is the file's contents.
    if (signature.algorithm == Algorithm::Prehashed) {
        auto digest = blake2b512_of_file(file);
        // A read failure keeps its own kind, so an unreadable file is not reported as a bad
        // signature.
        if (!digest) return std::unexpected(digest.error());
        good = ed25519_verify(key, *digest, signature.signature);
    } else {
        auto message = whole_file_for_legacy(file);
        if (!message) return std::unexpected(message.error());
        good = ed25519_verify(key, *message, signature.signature);
    }
    if (!good) return refused(Error::Kind::BadSignature, "");
    // Reached only when the ids match and both signatures hold, so the comment handed out here is
    // a signed one.
    return Verified{signature.trusted_comment, signature.key_id};
}

}  // namespace quorvel::minisign
