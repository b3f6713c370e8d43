// The two OpenSSL functions the master-key code needs (Debian has no mingw build of OpenSSL),
// from Windows' own sources, so that the code runs here against the real Credential Manager.
#include <windows.h>

#include <bcrypt.h>

#include "crypto/crypto.h"
#include "crypto/secure_buffer.h"

namespace quorvel::db {

void wipe(void* data, std::size_t size) {
    if (data && size) SecureZeroMemory(data, size);
}

namespace crypto {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return std::unexpected("BCryptGenRandom failed: " + std::to_string(status));
    return {};
}

}  // namespace crypto
}  // namespace quorvel::db
