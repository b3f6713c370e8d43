#pragma once
// The storage error shared by the key vault and the database. Its text
// is what the UI shows, so the prefixes and sentences are fixed.
#include <cstddef>
#include <string>

namespace quorvel::db {

struct DbError {
    enum class Kind { Vault, Sqlite, Io, InvalidKeyLength, KeyMissing };

    Kind kind;
    std::string message;     // Vault, Sqlite, Io
    std::size_t length = 0;  // InvalidKeyLength
    // Vault: the credential store was locked or out of reach. The text says so; the flag lets
    // the program's own open try again later instead of giving up.
    bool store_unavailable = false;

    static DbError vault(std::string message, bool store_unavailable = false) {
        return {Kind::Vault, std::move(message), 0, store_unavailable};
    }
    static DbError sqlite(std::string message) { return {Kind::Sqlite, std::move(message)}; }
    static DbError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static DbError invalid_key_length(std::size_t n) { return {Kind::InvalidKeyLength, {}, n}; }
    static DbError key_missing() { return {Kind::KeyMissing, {}}; }

    std::string text() const {
        switch (kind) {
            case Kind::Vault: return "keystead error: " + message;
            case Kind::Sqlite: return "sqlite error: " + message;
            case Kind::Io: return "io error: " + message;
            case Kind::InvalidKeyLength:
                return "db key in keystead has invalid length: expected 32, got " + std::to_string(length);
            case Kind::KeyMissing: return "db key missing from keystead";
        }
        return message;
    }
};

}  // namespace quorvel::db
