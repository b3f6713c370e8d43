#pragma once
// Base64 with the standard alphabet and without padding, decoded strictly: a padding character,
// a character outside the alphabet, an impossible length or unused low bits that are not zero
// (a non-canonical encoding) are all refused. Both the age header and the legacy text form of
// the master key use exactly this form; minisign's files use the padded form, read by
// decode_padded just as strictly.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace quorvel::db::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<SecureBytes> decode(std::string_view text);
// The padded form: a multiple of four characters, with exactly the '=' that the length needs and
// none anywhere else.
std::optional<SecureBytes> decode_padded(std::string_view text);
// The length of the unpadded encoding of n bytes.
constexpr std::size_t encoded_length(std::size_t n) { return (n * 4 + 2) / 3; }

}  // namespace quorvel::db::base64
