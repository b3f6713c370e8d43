/*
 * Zeroes memory through OpenSSL, doing nothing for null or zero size.
 */
#include "crypto/secure_buffer.h"

#include <openssl/crypto.h>

namespace quorvel::db {

void wipe(void* data, std::size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace quorvel::db
