#pragma once
// The encrypted secret vault behind `.vault.hold`: a key provider made from the
// master key, a vault object that is loaded from and committed to the file, and clients with
// their key-value stores. Every failure is the vault's own text; the key vault's caller wraps it.
//
// File layout: "PARTI", version 03 00, then an age v1 file (one scrypt stanza whose passphrase
// is the 32 master-key bytes) whose plaintext is one raw LZ4 block of the serialised state
// (vault_state.h; the bytes are written down in docs/vault-format.md).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.h"
#include "db/vault_state.h"

namespace quorvel::db::vault {

inline constexpr std::string_view file_name = ".vault.hold";
inline constexpr std::string_view magic = "PARTI";
inline constexpr std::uint16_t file_version = 3;
inline constexpr int write_work_factor = 19;
inline constexpr int read_max_work_factor = 23;
// magic + version + the 150-byte age header at work factor 19 + the 16-byte payload nonce.
inline constexpr std::size_t min_file_size = 173;
// The most serialised state a reader will inflate an LZ4 block to.
inline constexpr std::size_t max_state_size = 16u << 20;

inline constexpr std::string_view no_client_text = "error loading client data; no data present";

class KeyProvider {
public:
    static std::expected<KeyProvider, std::string> from_bytes(std::span<const std::uint8_t> key);
    std::span<const std::uint8_t> bytes() const { return key_; }

private:
    explicit KeyProvider(SecureBytes key) : key_(std::move(key)) {}
    SecureBytes key_;
};

class Client {
public:
    const ClientId& id() const { return id_; }
    // The record's value, or nothing when the record is absent or has expired.
    std::expected<std::optional<SecureBytes>, std::string> read_store(std::string_view key) const;
    std::expected<void, std::string> insert_store(std::string_view key, std::span<const std::uint8_t> value,
                                                  std::optional<std::uint64_t> expires_at = std::nullopt);
    const ClientState& state() const { return state_; }

private:
    friend class Vault;
    Client(ClientId id, ClientState state) : id_(id), state_(std::move(state)) {}
    ClientId id_;
    ClientState state_;
};

class Vault {
public:
    // Reads and decrypts the file into this object, replacing what it held. The checks, in
    // order: the file opens, it has at least 173 bytes, the magic, the version, the age
    // envelope with this key (work factor up to 23), the LZ4 block, the state.
    std::expected<void, std::string> load(const std::filesystem::path& file, const KeyProvider& key);
    // The client at that path, or the missing-client text.
    std::expected<Client, std::string> load_client(std::string_view client_path) const;
    std::expected<Client, std::string> create_client(std::string_view client_path) const;
    // Puts the client's state into the object (in memory only; commit() writes the file).
    void write_client(const Client& client);
    // Writes the whole object to the file: a temporary file beside it with a random suffix,
    // created exclusively and flushed to stable storage, then renamed over the file. The work
    // factor is the program's own; tests that commit in a tight loop pass a cheap one.
    std::expected<void, std::string> commit(const std::filesystem::path& file, const KeyProvider& key,
                                            int work_factor = write_work_factor) const;

    const State& state() const { return state_; }

private:
    State state_;
};

// The temporary name a commit writes to: the file's path, ".", 12 lower-case hex digits.
std::expected<std::filesystem::path, std::string> temporary_path(const std::filesystem::path& file);

// The file's bytes for a state (exposed for tests and the support tool).
std::expected<std::vector<std::uint8_t>, std::string> encode_file(const State& state, const KeyProvider& key,
                                                                  int work_factor = write_work_factor);
std::expected<State, std::string> decode_file(std::span<const std::uint8_t> file, const KeyProvider& key);

}  // namespace quorvel::db::vault
