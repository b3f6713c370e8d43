#pragma once
// minisign signatures (jedisct1.github.io/minisign): how the program checks that an update
// package is the maker's. Our own reading of the public format; Ed25519 and BLAKE2b-512 are
// OpenSSL's.
//
// A public key file is two lines: "untrusted comment: <text>", then the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key. A signature file is four lines: an untrusted
// comment; the base64 of the algorithm ("ED": Ed25519 over the file's BLAKE2b-512, minisign's
// default; "Ed": Ed25519 over the file itself, the legacy form), the key id and the 64-byte
// signature; "trusted comment: <text>"; the base64 of the global signature, Ed25519 over the
// signature bytes followed by the trusted comment's text. Nothing but the trusted comment and the
// two signatures is believed: the untrusted comment is read past.
//
// Parsing is strict: standard padded base64 with nothing around it, the exact lengths, the line
// prefixes as written, each line ended by "\n" or "\r\n" (a file that went through a Windows
// editor is still the same signature) with no other carriage return, and nothing after the last
// line but its line end.
//
// The manifest's "signature" field: the text of the .minisig file as it is, or the base64 of
// that text (one line, what JSON carries without escapes; tools/publish_release.py writes this
// form). A field that begins with "untrusted comment:" is the text; anything else must be the
// base64.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// What a good signature vouches for: the maker's trusted comment (minisign puts the time and the
// file's name there by default) and the key that signed.
struct Verified {
    std::string trusted_comment;
    KeyId key_id{};
};

struct Error {
    enum class Kind {
        Malformed,           // a key or signature that is not in the format
        UnknownAlgorithm,    // neither "Ed" nor "ED"
        KeyIdMismatch,       // signed by another key than the one we trust
        BadSignature,        // the file is not what was signed
        BadGlobalSignature,  // the trusted comment is not what was signed
        LegacyTooLarge,      // a legacy signature over a file larger than legacy_max_bytes
        Unreadable,          // the file could not be opened or read
    };
    Kind kind;
    std::string detail;  // what exactly, in words fit for the log

    std::string text() const;
};

// A legacy signature covers the file itself, and OpenSSL verifies Ed25519 only over a message
// held whole in memory. The program's packages are signed pre-hashed (minisign's default), so
// a legacy signature is only good for a small file; above this size it is refused rather than
// let a signature's form decide how much memory the check takes on a shop computer.
inline constexpr std::uint64_t legacy_max_bytes = 64ull * 1024 * 1024;

// The size of the pieces a file is read and hashed in.
inline constexpr std::size_t read_chunk_bytes = 64 * 1024;

// A .minisig or key file is a few hundred bytes; larger text is refused unread.
inline constexpr std::size_t text_max_bytes = 8 * 1024;

// The text of a public key file ("minisign.pub").
std::expected<PublicKey, Error> parse_public_key(std::string_view file_text);
// The base64 of a whole public key file, as the configuration's updater_pubkey holds it.
std::expected<PublicKey, Error> parse_public_key_base64(std::string_view base64_of_file);

// The text of a .minisig file.
std::expected<Signature, Error> parse_signature(std::string_view file_text);
// A manifest's "signature" field: the .minisig text or its base64 (see the top of this file).
std::expected<Signature, Error> parse_signature_field(std::string_view field);

// Checks the signature against the key and then the file, read from disk in pieces of
// read_chunk_bytes (a pre-hashed signature is hashed as it is read; a legacy one is read whole,
// up to legacy_max_bytes).
std::expected<Verified, Error> verify_file(const std::filesystem::path& file, const PublicKey& key,
                                           const Signature& signature);

// The key id as minisign prints it: the bytes read as a little-endian number, in upper-case hex
// without leading zeros ("1817B52DD68138F4", "1785CF70189E13E").
std::string key_id_text(const KeyId& id);

}  // namespace quorvel::minisign
