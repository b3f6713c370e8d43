/*
 * Fetches the database key from the vault file, or draws a random one and commits it there.
 * Control passes from the vault to its client to the key record, and a missing client or record is
 * created only if the vault and the database did not both exist beforehand.
 */
#include "db/key_vault.h"

#include "crypto/crypto.h"
#include "db/vault.h"

namespace quorvel::db {

std::expected<SecureBytes, DbError> load_or_create_database_key(const std::filesystem::path& local_dir,
                                                                std::span<const std::uint8_t> master_key,
                                                                bool vault_exists, bool db_exists) {
    auto key = vault::KeyProvider::from_bytes(master_key);
    if (!key) return std::unexpected(DbError::vault(key.error()));
    vault::Vault store;
    const std::filesystem::path file = local_dir / vault::file_name;

    // The file is looked for afresh; vault_exists only steers the refusals below.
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
        // A record of another length is reported, not replaced by a new key.
        if ((*record)->size() != key_size) return std::unexpected(DbError::invalid_key_length((*record)->size()));
        return std::move(**record);
    }
    // A fresh key could not open the database already there, so a missing record is an error here.
    if (vault_exists && db_exists) return std::unexpected(DbError::key_missing());

    SecureBytes db_key(key_size);
    if (auto drawn = crypto::random_bytes(db_key); !drawn) return std::unexpected(DbError::vault(drawn.error()));
    if (auto inserted = client->insert_store(db_key_record, db_key); !inserted)
        return std::unexpected(DbError::vault(inserted.error()));
    store.write_client(*client);
    // The new key is returned only after the commit succeeds, so no database gets encrypted with a
    // key whose saving failed.
    if (auto committed = store.commit(file, *key); !committed)
        return std::unexpected(DbError::vault(committed.error()));
    return db_key;
}

}  // namespace quorvel::db
