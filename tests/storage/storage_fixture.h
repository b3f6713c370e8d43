#pragma once
// Helpers shared by the storage tests: the program's own credential entry in the private
// keyring, fixture vault files, and snapshots that prove nothing was changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "crypto/crypto.h"
#include "db/key_vault.h"
#include "db/vault.h"
#include "platform/credential_store.h"
#include "support/temp_dir.h"

namespace quorvel::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline Bytes plain(std::span<const std::uint8_t> b) { return Bytes(b.begin(), b.end()); }

inline Bytes random_key() {
    Bytes key(32);
    EXPECT_TRUE(db::crypto::random_bytes(key));
    return key;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) (out += digits[b >> 4]) += digits[b & 15];
    return out;
}

inline platform::CredentialEntry master_entry() {
    return platform::CredentialEntry::create(db::credential_target, db::credential_service, db::credential_account)
        .value();
}

// What a state holds, for building fixture vaults.
inline db::vault::State vault_state(std::optional<Bytes> db_key, std::string_view client = db::vault_client_path) {
    db::vault::State state;
    db::vault::ClientState c;
    if (db_key) c.store.emplace(std::string(db::db_key_record), db::vault::StoreRecord{db::secure_copy(*db_key), {}});
    state.clients.emplace(db::vault::client_id(client), std::move(c));
    return state;
}

// A fixture vault file. Work factor 10 keeps tests quick; readers accept any factor up to 23.
inline void write_vault(const std::filesystem::path& file, const db::vault::State& state,
                        std::span<const std::uint8_t> master, int work_factor = 10) {
    auto key = db::vault::KeyProvider::from_bytes(master).value();
    auto bytes = db::vault::encode_file(state, key, work_factor);
    ASSERT_TRUE(bytes) << bytes.error();
    write_file(file, std::string(bytes->begin(), bytes->end()));
}

inline std::optional<db::vault::State> read_vault(const std::filesystem::path& file,
                                                  std::span<const std::uint8_t> master) {
    auto key = db::vault::KeyProvider::from_bytes(master).value();
    const std::string bytes = read_file(file);
    auto state = db::vault::decode_file(to_bytes(bytes), key);
    if (!state) {
        ADD_FAILURE() << state.error();
        return std::nullopt;
    }
    return std::move(*state);
}

// The program's own log file of this test process (opened by main.cpp).
inline std::filesystem::path& own_log_file() {
    static std::filesystem::path path;
    return path;
}

// The lines of the own log that contain the text.
inline std::vector<std::string> log_lines_with(std::string_view text) {
    std::vector<std::string> out;
    std::string all = read_file(own_log_file());
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(pos, nl - pos);
        if (line.find(text) != std::string::npos) out.push_back(line);
        pos = nl + 1;
    }
    return out;
}

inline bool path_exists_in(const std::filesystem::path& dir, std::string_view name) {
    return std::filesystem::exists(dir / name);
}

// Every file of the folder with the SHA-256 of its content, and the credential's bytes.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        std::string content = read_file(f.path());
        out[f.path().filename().string()] = hex(db::crypto::sha256(to_bytes(content)));
    }
    auto secret = master_entry().get_secret();
    out["<credential>"] = secret ? hex(*secret) : "<" + secret.error().message + ">";
    return out;
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keyring is private to the test run, but one process may run many tests.
        (void)master_entry().remove();
        dir = tmp.path() / "local" / "com.zelbo-pos.quorvel";
        std::filesystem::create_directories(dir);
    }
    void store_master(std::span<const std::uint8_t> key) { ASSERT_TRUE(master_entry().set_secret(key)); }
    std::filesystem::path vault_file() const { return dir / ".vault.hold"; }
    std::filesystem::path db_file() const { return dir / ".local.db"; }

    TempDir tmp;
    std::filesystem::path dir;
};

}  // namespace quorvel::test
