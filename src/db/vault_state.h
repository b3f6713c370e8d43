#pragma once
// The vault's logical content and its byte layout inside the LZ4 block (docs/vault-format.md).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace quorvel::db::vault {

// Clients are keyed by an identifier derived from their path, never by the path itself.
using ClientId = std::array<std::uint8_t, 32>;
ClientId client_id(std::string_view client_path);

struct StoreRecord {
    SecureBytes value;
    std::optional<std::uint64_t> expires_at;  // Unix seconds; none = never expires
};

struct ClientState {
    std::map<std::string, StoreRecord> store;
    // Room for encrypted secret records (by location) and the keys that seal them. The program
    // creates none, but a file that has them keeps them when it is rewritten.
    std::map<std::string, SecureBytes> secrets;
    std::map<std::string, SecureBytes> keys;
};

struct State {
    std::map<ClientId, ClientState> clients;
};

inline constexpr std::uint8_t state_format = 1;

SecureBytes serialise(const State& state);
// Refuses anything that serialise() would not have written: unknown format, truncation,
// trailing bytes, duplicate or unordered keys.
std::expected<State, std::string> deserialise(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::db::vault
