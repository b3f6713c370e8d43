/*
 * Encrypts and decrypts whole buffers in the age v1 format with a passphrase. scrypt turns the
 * passphrase and a random salt into a wrap key, which seals a random file key inside the header's
 * single stanza. HKDF derives two more keys from that file key: one for the MAC over the header,
 * one for the payload, which is sealed in chunks. decrypt takes the same path backwards: it parses
 * the header, unwraps the file key, checks the MAC and only then opens the chunks in order.
 */
#include "crypto/age.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/crypto.h"

namespace quorvel::db::age {
namespace {

constexpr std::string_view version_line = "age-encryption.org/v1";
constexpr std::string_view scrypt_label = "age-encryption.org/v1/scrypt";
constexpr std::size_t file_key_size = 16;
constexpr std::size_t salt_size = 16;
constexpr std::size_t nonce_size = 16;
constexpr std::size_t body_columns = 64;
// A full chunk as stored, tag included; only the last chunk of a file may be shorter.
constexpr std::size_t sealed_chunk_size = chunk_size + crypto::aead_tag_size;
constexpr std::uint32_t scrypt_r = 8;
constexpr std::uint32_t scrypt_p = 1;

using Key32 = std::array<std::uint8_t, 32>;

std::unexpected<std::string> fail(std::string_view why) { return std::unexpected("age: " + std::string(why)); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Stanza {
    std::vector<std::string> args;  // args[0] is the type
    SecureBytes body;
};

struct Header {
    std::vector<Stanza> stanzas;
    std::size_t mac_input_end = 0;  // bytes covered by the MAC: up to and including "---"
    SecureBytes mac;
    std::size_t end = 0;  // first byte after the header's last line feed
};

// Reads one line ending in "\n"; the line feed is not part of the result.
std::optional<std::string_view> read_line(std::string_view data, std::size_t& pos) {
    // The position moves only when a whole line was found; a last line without its line feed
    // counts as truncated.
    std::size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = data.substr(pos, nl - pos);
    pos = nl + 1;
    return line;
}

// Printable ASCII without the space, which separates the arguments.
bool is_arg_char(char c) { return c >= 33 && c <= 126; }

// Checks the header's form only; decrypt compares the MAC later, because its key comes from the
// file key inside the stanza. The result keeps offsets into the input, so the MAC runs over the
// bytes as they were read and not over a rebuilt header.
std::expected<Header, std::string> parse_header(std::string_view data) {
    Header header;
    std::size_t pos = 0;
    auto first = read_line(data, pos);
    if (!first) return fail("header is truncated");
    if (*first != version_line) return fail("not an age v1 file (unknown header line)");
    for (;;) {
        const std::size_t line_start = pos;
        auto line = read_line(data, pos);
        if (!line) return fail("header is truncated");
        if (line->starts_with("---")) {
            // "--- " and the 43 base64 characters of a 32-byte MAC, nothing else.
            if (line->size() < 4 || (*line)[3] != ' ') return fail("malformed header MAC line");
            auto mac = base64::decode(line->substr(4));
            if (!mac || mac->size() != 32 || line->size() != 4 + base64::encoded_length(32))
                return fail("malformed header MAC line");
            if (header.stanzas.empty()) return fail("header has no recipient stanza");
            // Counts the three dashes but not the space after them: with the line starting at
            // offset 150, the MAC covers the first 153 bytes. encrypt computes it over the same
            // range.
            header.mac_input_end = line_start + 3;
            header.mac = std::move(*mac);
            header.end = pos;
            return header;
        }
        if (!line->starts_with("-> ")) return fail("malformed header line");
        Stanza stanza;
        std::string_view rest = line->substr(3);
        std::size_t start = 0;
        // An empty argument is refused, so a doubled or trailing space fails, and so does a stanza
        // without a type. Every parsed stanza therefore has args[0], which decrypt reads without a
        // check.
        for (;;) {
            std::size_t space = rest.find(' ', start);
            std::string_view arg = rest.substr(start, space == std::string_view::npos ? space : space - start);
            if (arg.empty() || !std::all_of(arg.begin(), arg.end(), is_arg_char))
                return fail("malformed recipient stanza arguments");
            stanza.args.emplace_back(arg);
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        // Body: lines of exactly 64 columns go on; the first shorter line (maybe empty) ends it.
        std::string text;
        for (;;) {
            auto body_line = read_line(data, pos);
            if (!body_line) return fail("header is truncated");
            if (body_line->size() > body_columns) return fail("recipient stanza body line is too long");
            text.append(*body_line);
            // A body whose text fills its last line exactly needs an empty line after it, or the
            // next header line would be read as part of the body.
            if (body_line->size() < body_columns) break;
        }
        auto body = base64::decode(text);
        // Wiped before the result is checked, so the failure path clears it too.
        wipe(text.data(), text.size());
        if (!body) return fail("recipient stanza body is not canonical base64");
        stanza.body = std::move(*body);
        header.stanzas.push_back(std::move(stanza));
    }
}

// "[1-9][0-9]*" no greater than the limit.
std::optional<int> parse_work_factor(std::string_view text, int limit, std::string& why) {
    // Refuses "0", "018" and "+18", so each factor has one spelling.
    if (text.empty() || text[0] < '1' || text[0] > '9' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        why = "malformed scrypt work factor";
        return std::nullopt;
    }
    // With no leading zero, three digits mean at least 100. Refusing them here keeps the
    // conversion below from overflowing and caps the factor at 99 whatever the limit is.
    if (text.size() > 2) {
        why = "scrypt work factor " + std::string(text) + " is above the limit " + std::to_string(limit);
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > limit) {
        why = "scrypt work factor " + std::string(text) + " is above the limit " + std::to_string(limit);
        return std::nullopt;
    }
    return value;
}

// The work factor is the base-2 logarithm of scrypt's cost: 18 means N = 262,144 and, with r = 8,
// about 256 MiB of memory; each step up doubles both time and memory. The label goes in front of
// the salt, and changing either gives another key.
std::expected<Key32, std::string> wrap_key(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                                           int work_factor) {
    SecureBytes full_salt(scrypt_label.begin(), scrypt_label.end());
    full_salt.insert(full_salt.end(), salt.begin(), salt.end());
    Key32 key{};
    auto derived = crypto::scrypt(passphrase, full_salt, work_factor, scrypt_r, scrypt_p, key);
    if (!derived) return std::unexpected(derived.error());
    return key;
}

// The info text keeps the keys apart: "header" and "payload" give unrelated keys from the same
// file key. The header key uses an empty salt, the payload key the payload nonce.
std::expected<Key32, std::string> derive(std::span<const std::uint8_t> file_key, std::span<const std::uint8_t> salt,
                                         std::string_view info) {
    Key32 key{};
    auto derived = crypto::hkdf_sha256(file_key, salt, info, key);
    if (!derived) return std::unexpected(derived.error());
    return key;
}

// Bytes 0 to 10 hold the counter, big-endian, with the first three always zero; byte 11 is the
// last-chunk flag. Counter 258 on the last chunk gives 1, 2, 1 in bytes 9 to 11. Position and flag
// thus enter each chunk's seal, so moved, dropped or cut-off chunks fail to open.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t counter, bool last) {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
    return nonce;
}

// Views the key without owning it, so it must be declared after the key: it is then destroyed
// first, on early returns as well.
struct WipeOnExit {
    std::span<std::uint8_t> bytes;
    ~WipeOnExit() { wipe(bytes.data(), bytes.size()); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encrypt(std::span<const std::uint8_t> plaintext,
                                                              std::span<const std::uint8_t> passphrase,
                                                              int work_factor) {
    // A factor accepted here can still exceed the max_work_factor given to decrypt, which then
    // refuses the file.
    if (work_factor < 1 || work_factor > 30) return fail("scrypt work factor out of range");
    std::array<std::uint8_t, file_key_size> file_key{};
    WipeOnExit wipe_file_key{file_key};
    std::array<std::uint8_t, salt_size> salt{};
    std::array<std::uint8_t, nonce_size> payload_nonce{};
    // All three must be fresh for each file, because the nonces used for sealing repeat from file
    // to file: the wrap uses a fixed one and the chunks count from zero. Only new keys keep a key
    // and nonce pair from occurring twice.
    for (std::span<std::uint8_t> out :
         {std::span<std::uint8_t>(file_key), std::span<std::uint8_t>(salt), std::span<std::uint8_t>(payload_nonce)})
        if (auto ok = crypto::random_bytes(out); !ok) return std::unexpected(ok.error());

    auto wrap = wrap_key(passphrase, salt, work_factor);
    if (!wrap) return std::unexpected(wrap.error());
    WipeOnExit wipe_wrap{*wrap};
    std::array<std::uint8_t, file_key_size + crypto::aead_tag_size> body{};
    const std::array<std::uint8_t, 12> zero_nonce{};
    if (auto ok = crypto::seal(*wrap, zero_nonce, file_key, body); !ok) return std::unexpected(ok.error());

    std::string header(version_line);
    header += "\n-> scrypt " + base64::encode(salt) + " " + std::to_string(work_factor) + "\n";
    // The sealed file key encodes to fewer than 64 columns, so one line holds it and ends the
    // body. The header stops at the dashes here because that is where the MAC's input ends.
    header += base64::encode(body) + "\n---";
    auto mac_key = derive(file_key, {}, "header");
    if (!mac_key) return std::unexpected(mac_key.error());
    WipeOnExit wipe_mac_key{*mac_key};
    // The MAC is computed before the append changes the header.
    header += " " + base64::encode(crypto::hmac_sha256(*mac_key, bytes_of(header))) + "\n";

    auto payload_key = derive(file_key, payload_nonce, "payload");
    if (!payload_key) return std::unexpected(payload_key.error());
    WipeOnExit wipe_payload_key{*payload_key};

    // Rounds up, so a plaintext of exactly two chunks gives two, and one byte more gives three.
    // Empty plaintext still gets one chunk, only a tag, so that its absence can be told from an
    // empty file.
    const std::size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + chunk_size - 1) / chunk_size;
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + nonce_size + plaintext.size() + chunks * crypto::aead_tag_size);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload_nonce.begin(), payload_nonce.end());
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t offset = i * chunk_size;
        const std::size_t length = std::min(chunk_size, plaintext.size() - offset);
        const std::size_t at = out.size();
        // The output grows before the span is taken, and the span to its end is exactly the room
        // for this chunk and its tag.
        out.resize(at + length + crypto::aead_tag_size);
        auto sealed = crypto::seal(*payload_key, chunk_nonce(i, i + 1 == chunks), plaintext.subspan(offset, length),
                                   std::span(out).subspan(at));
        if (!sealed) return std::unexpected(sealed.error());
    }
    return out;
}

// Plaintext is returned only after every chunk has opened; an error at any point discards what was
// decrypted so far. max_work_factor bounds the time and memory a file can demand, since scrypt has
// to run before anything in the file can be authenticated.
std::expected<SecureBytes, std::string> decrypt(std::span<const std::uint8_t> file,
                                                std::span<const std::uint8_t> passphrase, int max_work_factor) {
    const std::string_view data(reinterpret_cast<const char*>(file.data()), file.size());
    auto header = parse_header(data);
    if (!header) return std::unexpected(header.error());

    // A passphrase file has exactly one stanza: scrypt beside anything else is refused, so that
    // nobody can add a recipient to a passphrase-protected file.
    const bool any_scrypt = std::any_of(header->stanzas.begin(), header->stanzas.end(),
                                        [](const Stanza& s) { return s.args[0] == "scrypt"; });
    if (!any_scrypt) return fail("no scrypt recipient stanza (the file was not encrypted with a passphrase)");
    if (header->stanzas.size() != 1) return fail("an scrypt recipient stanza must be the only stanza");
    const Stanza& stanza = header->stanzas.front();
    if (stanza.args.size() != 3) return fail("malformed scrypt recipient stanza");
    auto salt = base64::decode(stanza.args[1]);
    if (!salt || salt->size() != salt_size) return fail("malformed scrypt salt");
    std::string why;
    auto work_factor = parse_work_factor(stanza.args[2], max_work_factor, why);
    if (!work_factor) return fail(why);
    // Checked before scrypt, so a malformed stanza fails without the costly derivation.
    if (stanza.body.size() != file_key_size + crypto::aead_tag_size) return fail("malformed scrypt stanza body");

    auto wrap = wrap_key(passphrase, *salt, *work_factor);
    if (!wrap) return std::unexpected(wrap.error());
    WipeOnExit wipe_wrap{*wrap};
    std::array<std::uint8_t, file_key_size> file_key{};
    WipeOnExit wipe_file_key{file_key};
    const std::array<std::uint8_t, 12> zero_nonce{};
    // A failed tag is the only sign of a wrong passphrase; a changed salt, work factor or body
    // ends in the same message.
    if (!crypto::open(*wrap, zero_nonce, stanza.body, file_key)) return fail("incorrect passphrase");

    auto mac_key = derive(file_key, {}, "header");
    if (!mac_key) return std::unexpected(mac_key.error());
    WipeOnExit wipe_mac_key{*mac_key};
    // Covers the version line and the stanza, so a header altered anywhere before the dashes is
    // refused before any payload is opened.
    auto mac = crypto::hmac_sha256(*mac_key, file.first(header->mac_input_end));
    if (!crypto::equal(mac, header->mac)) return fail("bad header MAC");

    std::span<const std::uint8_t> payload = file.subspan(header->end);
    if (payload.size() < nonce_size) return fail("file is truncated (no payload nonce)");
    auto payload_key = derive(file_key, payload.first(nonce_size), "payload");
    if (!payload_key) return std::unexpected(payload_key.error());
    WipeOnExit wipe_payload_key{*payload_key};
    payload = payload.subspan(nonce_size);
    if (payload.empty()) return fail("file is truncated (no payload chunk)");

    SecureBytes plain;
    // The payload is never smaller than its plaintext, so the resizes below do not reallocate and
    // leave no copies of plaintext behind.
    plain.reserve(payload.size());
    for (std::uint64_t counter = 0; !payload.empty(); ++counter) {
        // Also keeps the subtraction of the tag size below from going under zero.
        if (payload.size() < crypto::aead_tag_size) return fail("file is truncated (partial chunk)");
        const std::size_t length = std::min(sealed_chunk_size, payload.size());
        const std::size_t at = plain.size();
        plain.resize(at + length - crypto::aead_tag_size);
        std::span<std::uint8_t> out = std::span(plain).subspan(at);
        // Strictly greater: when exactly one full sealed chunk remains, it is the last one and
        // must carry the flag.
        const bool more = payload.size() > sealed_chunk_size;
        if (!more) {
            // The final chunk: it must carry the last flag, and only an empty file has an empty one.
            if (!crypto::open(*payload_key, chunk_nonce(counter, true), payload, out))
                return fail("failed to decrypt the last payload chunk (changed or truncated file)");
            // encrypt never adds an empty chunk after a full one, so each plaintext has just one
            // valid division into chunks.
            if (length == crypto::aead_tag_size && counter != 0) return fail("last payload chunk is empty");
            payload = {};
            break;
        }
        if (!crypto::open(*payload_key, chunk_nonce(counter, false), payload.first(length), out)) {
            // Tried again with the last flag only to choose the message: if it opens now, the file
            // was complete at this chunk and something was appended. Both outcomes are errors.
            if (crypto::open(*payload_key, chunk_nonce(counter, true), payload.first(length), out))
                return fail("trailing data after the last payload chunk");
            return fail("failed to decrypt payload chunk " + std::to_string(counter));
        }
        payload = payload.subspan(length);
    }
    return plain;
}

}  // namespace quorvel::db::age
