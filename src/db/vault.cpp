/*
 * Turns a set of client key-value stores into one encrypted file and back. Writing serialises the
 * state, compresses it, encrypts the result and puts the magic and version in front; reading
 * undoes these steps in reverse and stops at the first failure. A Client carries its own copy of
 * its state, so a change travels from insert_store through write_client into the Vault, and
 * reaches the disk only with commit.
 */
#include "db/vault.h"

#include <chrono>

#include <lz4.h>

#include "crypto/age.h"
#include "crypto/crypto.h"
#include "platform/file.h"
#include "platform/replace_file.h"

namespace quorvel::db::vault {
namespace {

// This is wall-clock time, so setting the system clock back can make an expired record readable
// again.
std::uint64_t now_unix_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::expected<SecureBytes, std::string> compress(std::span<const std::uint8_t> plain) {
    // The reader inflates to at most this size, so a larger state is refused before it is written.
    // The limit of 16 MiB also keeps the int casts below in range.
    if (plain.size() > max_state_size) return std::unexpected(std::string("vault state is too large"));
    // The bound is LZ4's worst case for this input, incompressible data included; the buffer is
    // cut to the real length afterwards.
    SecureBytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), reinterpret_cast<char*>(out.data()),
                                 static_cast<int>(plain.size()), static_cast<int>(out.size()));
    if (n <= 0) return std::unexpected(std::string("LZ4 compression failed"));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A raw block carries no length: inflate into room for the largest state we accept. LZ4
// itself detects no corruption; the age envelope has authenticated the bytes already.
std::expected<SecureBytes, std::string> decompress(std::span<const std::uint8_t> block) {
    // Bounding the block first keeps the int cast and the multiplication by 255 below from
    // overflowing. A 100-byte block gets 25,564 bytes of room; from 65,793 bytes on, the 16 MiB
    // cap applies.
    if (block.size() > max_state_size) return std::unexpected(std::string("vault payload is too large"));
    // LZ4 cannot expand by more than 255 times (plus a little), so smaller blocks need less room.
    const std::size_t room = std::min(max_state_size, block.size() * 255 + 64);
    SecureBytes out(room);
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(block.size()), static_cast<int>(out.size()));
    // A negative result means a malformed block or one that needs more than the room, so an
    // oversized state is reported with this text too.
    if (n < 0) return std::unexpected(std::string("vault payload is not a valid LZ4 block"));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // High half first: 0x3f gives "3f", and each byte gives exactly two digits.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// The constructor is private, so a new provider has to pass this length check. It keeps its own
// copy of the key, independent of the caller's buffer.
std::expected<KeyProvider, std::string> KeyProvider::from_bytes(std::span<const std::uint8_t> key) {
    if (key.size() != 32)
        return std::unexpected("key provider needs a 32-byte key, got " + std::to_string(key.size()) + " bytes");
    return KeyProvider(secure_copy(key));
}

std::expected<std::optional<SecureBytes>, std::string> Client::read_store(std::string_view key) const {
    auto it = state_.store.find(std::string(key));
    if (it == state_.store.end()) return std::optional<SecureBytes>{};
    // The expiry second itself counts as expired: a record with expires_at 1000 is readable at 999
    // and gone at 1000. It is only hidden here, and stays in the store.
    if (it->second.expires_at && *it->second.expires_at <= now_unix_seconds()) return std::optional<SecureBytes>{};
    return std::optional<SecureBytes>(it->second.value);
}

std::expected<void, std::string> Client::insert_store(std::string_view key, std::span<const std::uint8_t> value,
                                                      std::optional<std::uint64_t> expires_at) {
    if (key.empty()) return std::unexpected(std::string("store record key must not be empty"));
    // An existing record is replaced together with its expiry, so inserting again without
    // expires_at makes it permanent.
    state_.store.insert_or_assign(std::string(key), StoreRecord{secure_copy(value), expires_at});
    return {};
}

std::expected<std::filesystem::path, std::string> temporary_path(const std::filesystem::path& file) {
    std::uint8_t suffix[6];
    if (auto ok = crypto::random_bytes(suffix); !ok) return std::unexpected(ok.error());
    std::filesystem::path temp = file;
    // Appending to the name, not adding a path component, keeps the temporary file in the target's
    // directory, where the rename can replace the target.
    temp += "." + lower_hex(suffix);
    return temp;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_file(const State& state, const KeyProvider& key,
                                                                  int work_factor) {
    SecureBytes plain = serialise(state);
    auto block = compress(plain);
    if (!block) return std::unexpected(block.error());
    auto envelope = age::encrypt(*block, key.bytes(), work_factor);
    if (!envelope) return std::unexpected(envelope.error());
    std::vector<std::uint8_t> file(magic.begin(), magic.end());
    // Low byte first, as decode_file reads it back; the two must change together.
    file.push_back(static_cast<std::uint8_t>(file_version & 0xff));
    file.push_back(static_cast<std::uint8_t>(file_version >> 8));
    file.insert(file.end(), envelope->begin(), envelope->end());
    return file;
}

std::expected<State, std::string> decode_file(std::span<const std::uint8_t> file, const KeyProvider& key) {
    // The fixed offsets read below rely on this check coming first.
    if (file.size() < min_file_size)
        return std::unexpected("vault file is too short: " + std::to_string(file.size()) + " bytes, at least " +
                               std::to_string(min_file_size) + " expected");
    if (!std::equal(magic.begin(), magic.end(), file.begin()))
        return std::unexpected(std::string("not a vault file (wrong magic)"));
    // Bytes 03 00 give 3; 03 01 would give 259 and be refused.
    const unsigned version = file[5] | (file[6] << 8);
    if (version != file_version)
        return std::unexpected("unsupported vault file version " + std::to_string(version) + " (expected " +
                               std::to_string(file_version) + ")");
    // The envelope starts at 7, after five magic and two version bytes. Each work factor step
    // doubles scrypt's cost, so the cap of 23 allows 16 times the work of 19.
    auto block = age::decrypt(file.subspan(7), key.bytes(), read_max_work_factor);
    if (!block) return std::unexpected("vault file could not be decrypted: " + block.error());
    auto plain = decompress(*block);
    if (!plain) return std::unexpected(plain.error());
    return deserialise(*plain);
}

std::expected<void, std::string> Vault::load(const std::filesystem::path& file, const KeyProvider& key) {
    auto bytes = platform::read_whole_file(file);
    if (!bytes) return std::unexpected("could not read the vault file: " + bytes.error());
    auto state = decode_file(*bytes, key);
    if (!state) return std::unexpected(state.error());
    // Assigned only after everything decoded, so a failed load leaves the previous state in place.
    state_ = std::move(*state);
    return {};
}

std::expected<Client, std::string> Vault::load_client(std::string_view client_path) const {
    const ClientId id = client_id(client_path);
    auto it = state_.clients.find(id);
    if (it == state_.clients.end()) return std::unexpected(std::string(no_client_text));
    return Client(id, it->second);
}

// Does not look in the vault: writing this empty client back under an existing path replaces that
// client's whole store.
std::expected<Client, std::string> Vault::create_client(std::string_view client_path) const {
    if (client_path.empty()) return std::unexpected(std::string("client path must not be empty"));
    return Client(client_id(client_path), ClientState{});
}

// Replaces the entire client without merging. If two copies were loaded and changed, the last one
// written wins.
void Vault::write_client(const Client& client) { state_.clients.insert_or_assign(client.id(), client.state()); }

std::expected<void, std::string> Vault::commit(const std::filesystem::path& file, const KeyProvider& key,
                                               int work_factor) const {
    // Encoding comes first, so a failure there leaves no temporary file behind.
    auto bytes = encode_file(state_, key, work_factor);
    if (!bytes) return std::unexpected(bytes.error());
    auto temp_path = temporary_path(file);
    if (!temp_path) return std::unexpected(temp_path.error());
    // Synced: a power cut leaves the old vault or the new one. A failure before the rename
    // removes the temporary file again.
    auto out = platform::ReplacementFile::create_at(*temp_path, file, platform::Durability::Synced);
    if (!out) return std::unexpected("could not write the vault file: " + out.error());
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = out->write(text); !written)
        return std::unexpected("could not write the vault file: " + written.error());
    if (auto replaced = out->commit(); !replaced)
        return std::unexpected("could not replace the vault file: " + replaced.error());
    return {};
}

}  // namespace quorvel::db::vault
