// The master key in the credential store: read, converted from its legacy text form, or
// created. Kept apart from the vault so that the Windows check runs it against Credential Manager.
#include <optional>
#include <string_view>
#include <system_error>

#include "crypto/base64.h"
#include "crypto/crypto.h"
#include "db/key_vault.h"
#include "db/vault.h"
#include "platform/credential_store.h"
#include "platform/utf8.h"

namespace quorvel::db {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without white space (Unicode's White_Space) at either end; nothing when the bytes
// are not valid UTF-8.
std::optional<std::string_view> trimmed_utf8(std::string_view text) {
    std::size_t pos = 0;
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto cp = utf8::decode(text, pos);
        if (!cp) return std::nullopt;
        if (!is_white_space(*cp)) {
            if (first == std::string_view::npos) first = start;
            end = pos;
        }
    }
    if (first == std::string_view::npos) return std::string_view{};
    return text.substr(first, end - first);
}

// UTF-16LE text (no byte-order mark, no terminator: what CredWriteW callers store) as UTF-8;
// nothing for an odd length or an unpaired surrogate.
std::optional<SecureBytes> utf8_from_utf16le(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    SecureBytes out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) return std::nullopt;
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        utf8::append(out, u);
    }
    return out;
}

std::optional<SecureBytes> decode_utf8_key_text(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto trimmed = trimmed_utf8(text);
    if (!trimmed) return std::nullopt;
    auto decoded = base64::decode(*trimmed);
    if (!decoded || decoded->size() != key_size) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<SecureBytes> decode_master_key_text(std::span<const std::uint8_t> bytes,
                                                  platform::SecretTextEncoding store_text) {
    if (auto key = decode_utf8_key_text(bytes)) return key;
    // Text that Windows' own tools put into a credential is UTF-16LE: 43 characters make 86
    // bytes, which are valid UTF-8 too (ASCII and NULs) but no Base64.
    if (store_text != platform::SecretTextEncoding::utf16le) return std::nullopt;
    auto text = utf8_from_utf16le(bytes);
    if (!text) return std::nullopt;
    return decode_utf8_key_text(*text);
}

bool path_exists(const std::filesystem::path& path) {
    // A metadata query that follows links, as a metadata query counts it: a dangling link does not exist.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

std::expected<SecureBytes, MasterKeyError> load_or_create_master_key(const std::filesystem::path& local_dir) {
    auto fail = [](std::string text) { return std::unexpected(MasterKeyError{std::move(text)}); };
    auto entry = platform::CredentialEntry::create(credential_target, credential_service, credential_account);
    if (!entry) return fail(entry.error());
    const bool vault_exists = path_exists(local_dir / vault::file_name);

    auto secret = entry->get_secret();
    if (secret) {
        SecureBytes stored = secure_copy(*secret);
        wipe(*secret);
        if (stored.size() == key_size) return stored;
        if (auto key = decode_master_key_text(stored, platform::secret_text_encoding())) {
            if (auto written = entry->set_secret(*key); !written) return fail(written.error());
            return std::move(*key);
        }
        return fail("Keychain master key invalid length: " + std::to_string(stored.size()) + " (expected 32 bytes).");
    }
    // A locked or unreachable store says nothing about the entry: never "missing" then.
    if (!secret.error().no_entry())
        return std::unexpected(
            MasterKeyError{"Keychain error: " + secret.error().message, secret.error().unavailable()});

    // No secret bytes: an entry that only a text reader sees may still hold the key.
    if (auto text = entry->get_password()) {
        SecureBytes stored(text->begin(), text->end());
        wipe(text->data(), text->size());
        if (auto key = decode_master_key_text(stored, platform::SecretTextEncoding::utf8)) {
            if (auto written = entry->set_secret(*key); !written) return fail(written.error());
            return std::move(*key);
        }
    }

    if (vault_exists) return fail(std::string(missing_master_key_text));
    SecureBytes key(key_size);
    if (auto drawn = crypto::random_bytes(key); !drawn) return fail(drawn.error());
    if (auto written = entry->set_secret(key); !written) return fail(written.error());
    return key;
}

}  // namespace quorvel::db
