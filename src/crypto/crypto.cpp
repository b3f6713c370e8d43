/*
 * Puts OpenSSL's random source, key derivation, hashes and ChaCha20-Poly1305 behind small
 * functions over spans. The caller owns and sizes the output buffers, and for scrypt and HKDF that
 * size decides how many bytes are derived. No context outlives its call, so the functions can be
 * used in any order. Failures reported as text come from OpenSSL's error queue through
 * openssl_error, while open answers only yes or no.
 */
#include "crypto/crypto.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace quorvel::db::crypto {
namespace {

// Reports the oldest entry of the thread's error queue, which is the first cause, then empties the
// queue so that a later failure does not report a leftover of this one.
std::string openssl_error(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what) + " failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + " failed: " + text;
}

// Frees the context on every return path; a null one is accepted by the free call, and seal and
// open test for null before use. Do not copy it: both copies would free the same pointer.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return {};
    if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        // A failed call may have filled part of the buffer; wiping it keeps half-made key material
        // from being used.
        wipe(out.data(), out.size());
        return std::unexpected(openssl_error("random source"));
    }
    return {};
}

std::expected<void, std::string> scrypt(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                                        int log2_n, std::uint32_t r, std::uint32_t p, std::span<std::uint8_t> out) {
    // These bounds keep the shift below defined and N at least 2, as scrypt requires. How much
    // work a file may demand is for the caller to limit.
    if (log2_n < 1 || log2_n > 62) return std::unexpected(std::string("scrypt work factor out of range"));
    const std::uint64_t n = std::uint64_t{1} << log2_n;
    // OpenSSL's own accounting: p blocks of 128 * r bytes plus the 128 * r * (N + 2) table.
    // Its default cap is 32 MiB, far below what work factor 19 needs (512 MiB).
    const std::uint64_t maxmem = 128ull * r * (n + 2) + 128ull * r * p + (1u << 20);
    // The passphrase goes in with its length, so a zero byte in it counts like any other.
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(passphrase.data()), passphrase.size(), salt.data(), salt.size(), n,
                       r, p, maxmem, out.data(), out.size()) != 1)
        return std::unexpected(openssl_error("scrypt"));
    return {};
}

std::expected<void, std::string> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                             std::string_view info, std::span<std::uint8_t> out) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) return std::unexpected(openssl_error("HKDF"));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) return std::unexpected(openssl_error("HKDF"));
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end mark. Without a salt the end mark moves up to
    // the fourth place, which is why i is counted instead of using fixed indexes.
    OSSL_PARAM params[5];
    int i = 0;
    params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[i++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
    if (!salt.empty())
        params[i++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    params[i] = OSSL_PARAM_construct_end();
    // HKDF-SHA256 can give at most 255 * 32 = 8160 bytes; a longer out makes the derivation fail.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::unexpected(openssl_error("HKDF"));
    return {};
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &length);
    return mac;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The size test comes first so that the comparison never reads past the shorter buffer. Only
    // the contents are compared in constant time, not the lengths.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Nonces are not tracked here: the caller must never use one twice with the same key, since the
// key stream would repeat.
std::expected<void, std::string> seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    // The tag goes directly behind the ciphertext: 100 bytes of plaintext need 116 bytes of
    // output, with the tag at offset 100.
    if (out.size() != plaintext.size() + aead_tag_size) return std::unexpected(std::string("seal: wrong output size"));
    CipherCtx c;
    int length = 0;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1)
        return std::unexpected(openssl_error("ChaCha20-Poly1305"));
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(c.ctx, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return std::unexpected(openssl_error("ChaCha20-Poly1305"));
    // A stream cipher has no last block to write, but this step completes the tag, which can be
    // fetched only afterwards. It runs for empty plaintext too, whose output is the tag alone.
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, aead_tag_size, out.data() + plaintext.size()) != 1)
        return std::unexpected(openssl_error("ChaCha20-Poly1305"));
    return {};
}

bool open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
          std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
    // The first test guards the subtraction in the second, which would wrap around below 16 bytes.
    // Exactly 16 bytes are a tag over an empty message.
    if (ciphertext.size() < aead_tag_size || out.size() != ciphertext.size() - aead_tag_size) return false;
    CipherCtx c;
    int length = 0;
    const std::size_t body = ciphertext.size() - aead_tag_size;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, aead_tag_size,
                            const_cast<std::uint8_t*>(ciphertext.data() + body)) != 1)
        return false;
    // This already writes plaintext to out before the tag has been compared, so nothing there may
    // be used until the final step succeeds.
    if (body > 0 && EVP_DecryptUpdate(c.ctx, out.data(), &length, ciphertext.data(), static_cast<int>(body)) != 1) {
        wipe(out.data(), out.size());
        return false;
    }
    std::uint8_t final_block[16];
    int final_length = 0;
    // Here the tag is compared. A mismatch is an ordinary answer, so its error is cleared and
    // cannot show up in a later openssl_error text.
    if (EVP_DecryptFinal_ex(c.ctx, final_block, &final_length) != 1) {
        ERR_clear_error();
        wipe(out.data(), out.size());
        return false;
    }
    return true;
}

}  // namespace quorvel::db::crypto
