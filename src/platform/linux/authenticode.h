#pragma once
// The Authenticode check of verify_authenticode on an image held in memory and against a trust
// store of the caller's choosing, so that tests and the fuzzer can reach the reader without files
// or the system's trust store.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <openssl/types.h>

#include "platform/signature.h"

namespace quorvel::platform {

// The store must allow any purpose (X509_PURPOSE_ANY): the code-signing usage is checked here.
std::expected<Signer, std::string> verify_authenticode_image(std::span<const std::uint8_t> image, X509_STORE* store);

}  // namespace quorvel::platform
