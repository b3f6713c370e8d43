#pragma once
// Where the database key comes from: the master key in the credential store, and
// the vault file `.vault.hold` encrypted with it that holds the database key. Both are created
// on first use; neither is ever replaced while data that needs the old one exists.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.h"
#include "db/db_error.h"
#include "platform/credential_store.h"

namespace quorvel::db {

inline constexpr std::size_t key_size = 32;  // the master key and the database key
inline constexpr std::string_view credential_target = "User";
inline constexpr std::string_view credential_service = "com.zelbo-pos.quorvel";
inline constexpr std::string_view credential_account = "hqbxhnwf-bgwvrv-gnb-j8";
inline constexpr std::string_view vault_client_path = "quorvel";
inline constexpr std::string_view db_key_record = "db_key_v1";
inline constexpr std::string_view database_file_name = ".local.db";

inline constexpr std::string_view missing_master_key_text =
    "Keychain master key is missing but vault exists. Refusing to generate a new key because it would make the "
    "existing vault unreadable. Restore keychain access / fix app identity mismatch, or perform an explicit factory "
    "reset.";

// Why there is no master key: the text the user sees, and whether the credential store was only
// locked or out of reach, so that a later attempt may succeed without anyone changing anything.
struct MasterKeyError {
    std::string text;
    bool store_unavailable = false;
};

// The 32-byte master key, read (and converted from the legacy Base64 text form) or created.
// local_dir is used only to test whether the vault file exists.
std::expected<SecureBytes, MasterKeyError> load_or_create_master_key(const std::filesystem::path& local_dir);

// The 32-byte database key from the vault, created (and the vault file written) when the
// decision table allows it.
std::expected<SecureBytes, DbError> load_or_create_database_key(const std::filesystem::path& local_dir,
                                                                std::span<const std::uint8_t> master_key,
                                                                bool vault_exists, bool db_exists);

// The legacy text form of the master key: unpadded standard Base64 of exactly 32 bytes, with
// white space around it, as UTF-8; and as UTF-16LE too when that is how the store's own tools
// write text (Windows). Nothing when the bytes are anything else.
std::optional<SecureBytes> decode_master_key_text(std::span<const std::uint8_t> bytes,
                                                  platform::SecretTextEncoding store_text);

// Whether a metadata query on the path succeeds (any error counts as "does not exist").
bool path_exists(const std::filesystem::path& path);

}  // namespace quorvel::db
