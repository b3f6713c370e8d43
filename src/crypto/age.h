#pragma once
// The age v1 file format (age-encryption.org/v1) with one scrypt recipient: the envelope of the
// vault file. Our own implementation of the public specification, limited to passphrases.
//
// Writing uses a fresh random file key, salt and payload nonce for every file. Reading is
// strict: exactly one scrypt stanza, canonical unpadded base64, a bounded work factor, the
// header MAC, every payload chunk authenticated, nothing after the last chunk.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crypto/secure_buffer.h"

namespace quorvel::db::age {

inline constexpr int default_work_factor = 19;      // log2 of scrypt's N when writing
inline constexpr int default_max_work_factor = 23;  // the most a reader accepts (8 GiB of scrypt)
inline constexpr std::size_t chunk_size = 64 * 1024;

// The whole encrypted file. Errors are the random source's or OpenSSL's.
std::expected<std::vector<std::uint8_t>, std::string> encrypt(std::span<const std::uint8_t> plaintext,
                                                              std::span<const std::uint8_t> passphrase,
                                                              int work_factor = default_work_factor);

// The plaintext of a whole encrypted file, or the reason it was refused.
std::expected<SecureBytes, std::string> decrypt(std::span<const std::uint8_t> file,
                                                std::span<const std::uint8_t> passphrase,
                                                int max_work_factor = default_max_work_factor);

// The size of the header that encrypt() writes for a work factor of two decimal digits.
inline constexpr std::size_t header_size_two_digit_work_factor = 150;

}  // namespace quorvel::db::age
