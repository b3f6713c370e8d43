#include "db/key_vault.h"

#include <optional>
#include <system_error>

#include "db/base64.h"
#include "db/crypto.h"
#include "db/vault.h"
#include "platform/credential_store.h"

namespace quorvel::db {
namespace {

constexpr std::size_t key_size = 32;

// Decodes one UTF-8 sequence at text[pos]; nothing when it is not valid (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07, min = 0x10000;
    else return std::nullopt;
    if (pos + n > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += n;
    return cp;
}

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
        auto cp = decode_utf8(text, pos);
        if (!cp) return std::nullopt;
        if (!is_white_space(*cp)) {
            if (first == std::string_view::npos) first = start;
            end = pos;
        }
    }
    if (first == std::string_view::npos) return std::string_view{};
    return text.substr(first, end - first);
}

}  // namespace

std::optional<SecureBytes> decode_master_key_text(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto trimmed = trimmed_utf8(text);
    if (!trimmed) return std::nullopt;
    auto decoded = base64::decode(*trimmed);
    if (!decoded || decoded->size() != key_size) return std::nullopt;
    return decoded;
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
        if (auto key = decode_master_key_text(stored)) {
            if (auto written = entry->set_secret(*key); !written) return fail(written.error());
            return std::move(*key);
        }
        return fail("Keychain master key invalid length: " + std::to_string(stored.size()) + " (expected 32 bytes).");
    }
    // A locked or unreachable store says nothing about the entry: never "missing" then.
    if (!secret.error().no_entry())
        return std::unexpected(MasterKeyError{"Keychain error: " + secret.error().message, secret.error().unavailable()});

    // No secret bytes: an entry that only a text reader sees may still hold the key.
    if (auto text = entry->get_password()) {
        SecureBytes stored(text->begin(), text->end());
        wipe(text->data(), text->size());
        if (auto key = decode_master_key_text(stored)) {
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

std::expected<SecureBytes, DbError> load_or_create_database_key(const std::filesystem::path& local_dir,
                                                                std::span<const std::uint8_t> master_key,
                                                                bool vault_exists, bool db_exists) {
    auto key = vault::KeyProvider::from_bytes(master_key);
    if (!key) return std::unexpected(DbError::vault(key.error()));
    vault::Vault store;
    const std::filesystem::path file = local_dir / vault::file_name;

    if (path_exists(file)) {
        if (auto loaded = store.load(file, *key); !loaded) return std::unexpected(DbError::vault(loaded.error()));
    }

    auto client = store.load_client(vault_client_path);
    if (!client) {
        if (vault_exists && db_exists)
            return std::unexpected(DbError::vault(
                "Existing vault/db but failed to load keystead client; refusing to recreate. error=" + client.error()));
        client = store.create_client(vault_client_path);
        if (!client) return std::unexpected(DbError::vault(client.error()));
    }

    auto record = client->read_store(db_key_record);
    if (!record) return std::unexpected(DbError::vault(record.error()));
    if (*record) {
        if ((*record)->size() != key_size) return std::unexpected(DbError::invalid_key_length((*record)->size()));
        return std::move(**record);
    }
    if (vault_exists && db_exists) return std::unexpected(DbError::key_missing());

    SecureBytes db_key(key_size);
    if (auto drawn = crypto::random_bytes(db_key); !drawn) return std::unexpected(DbError::vault(drawn.error()));
    if (auto inserted = client->insert_store(db_key_record, db_key); !inserted)
        return std::unexpected(DbError::vault(inserted.error()));
    store.write_client(*client);
    if (auto committed = store.commit(file, *key); !committed) return std::unexpected(DbError::vault(committed.error()));
    return db_key;
}

}  // namespace quorvel::db
