#pragma once
// The few primitives the vault needs, all from OpenSSL's libcrypto.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "crypto/secure_buffer.h"

namespace quorvel::db::crypto {

// Fills the buffer from the operating system's secure random source (through OpenSSL's DRBG).
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

// scrypt with N = 2^log2_n; the memory limit is raised to what these parameters need.
std::expected<void, std::string> scrypt(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                                        int log2_n, std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out);

// HKDF-SHA256 (extract and expand). An empty salt is the RFC 5869 default of zeros.
std::expected<void, std::string> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                             std::string_view info, std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// Constant-time comparison of equal-length buffers.
bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

inline constexpr std::size_t aead_tag_size = 16;

// ChaCha20-Poly1305 with a 32-byte key and a 12-byte nonce, no associated data.
// seal writes plaintext.size() + 16 bytes; open writes ciphertext.size() - 16 bytes and fails
// (writing nothing usable) when the tag does not verify.
std::expected<void, std::string> seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
bool open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
          std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

}  // namespace quorvel::db::crypto
