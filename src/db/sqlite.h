#pragma once
// A thin, move-only wrapper over the SQLCipher connection and its prepared statements. Engine
// failures are the engine's own message texts. No SQLCipher header leaks from here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::db::sqlite {

class Statement;

class Connection {
public:
    // Opens read-write, creating the file when absent. The path must be UTF-8 without NUL.
    // SQLite's defensive mode is on and the stored schema untrusted, where the library has them.
    static std::expected<Connection, std::string> open(const std::filesystem::path& path);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of the text in order, discarding rows.
    std::expected<void, std::string> exec_batch(std::string_view sql);
    // Prepares the first statement; a further statement after it is refused with
    // "Multiple statements provided", and a text without any statement is refused too.
    std::expected<Statement, std::string> prepare(std::string_view sql);
    // Applies the raw 32-byte key ("PRAGMA cipher_compatibility = N;" then PRAGMA key with an
    // x'...' blob literal; N is 4, the program's format, unless an older file is being looked
    // at) and checks that "PRAGMA cipher_version" answers: a library without encryption ignores
    // the key pragma and would write the file in the clear.
    std::expected<void, std::string> key(std::span<const std::uint8_t> raw_key, int compatibility = 4);
    // The library's answer to "PRAGMA cipher_version" ("3.4.1", "4.6.1 community"), read by key().
    const std::string& cipher_version() const { return cipher_version_; }
    // Rewrites a file of an older SQLCipher format in the library's own format ("PRAGMA
    // cipher_migrate" right after the key; the engine answers 0 on success).
    std::expected<void, std::string> migrate_cipher_format();
    // From now on every statement is refused that reaches past this one database or its key,
    // or could damage its schema: ATTACH and DETACH; every pragma but an allow-list of reads
    // (table_info, user_version, cipher_version, the connection's settings...) and the few
    // settings a caller may change (user_version, synchronous no weaker than NORMAL); every
    // function but an allow-list of ones that only compute values (length, lower, count, json_*,
    // datetime...); and any INSERT, UPDATE or DELETE on the schema table (sqlite_master and its
    // other names). fts3_tokenizer, sqlcipher_export and load_extension refuse wherever they
    // are called from, a column's default included. The refusal's message starts with
    // "Refused: " and says what was refused. Ordinary reading and writing of the tables, and
    // CREATE, DROP and ALTER, are untouched.
    std::expected<void, std::string> keep_to_this_database();
    // Rows changed by the last completed INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    std::string last_error() const;
    // The primary result code of the last failure (SQLITE_NOTADB for a wrong key or format).
    int last_error_code() const;
    sqlite3* handle() const { return db_; }

    // What the authorizer learnt while the last statement was prepared.
    struct Verdict {
        std::string refusal;               // "Refused: ..." when it refused something
        std::string schema_table_written;  // the schema table the statement inserts, updates or deletes in
        bool defines_schema = false;       // CREATE, DROP, ALTER or ANALYZE
    };

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    // Defensive mode and an untrusted schema, where the library has them (every connection).
    std::expected<void, std::string> engine_defences();
    sqlite3* db_ = nullptr;
    std::unique_ptr<Verdict> verdict_;  // stays put when moved: the authorizer holds its address
    std::string cipher_version_;
};

// SQLITE_NOTADB: the file is not a database with this key and these cipher settings.
bool is_not_a_database(int code);

class Statement {
public:
    enum class Step { Row, Done };

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;
    std::expected<void, std::string> bind_text(int index, std::string_view text);
    std::expected<Step, std::string> step();
    // Column index of the current row as text; nothing for NULL; an integer, real or blob
    // column is refused with the column's type, index and name.
    std::expected<std::optional<std::string>, std::string> column_text(int index) const;
    std::int64_t column_int64(int index) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quorvel::db::sqlite
