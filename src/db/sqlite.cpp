#include "db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "crypto/secure_buffer.h"
#include "platform/utf8_path.h"

namespace quorvel::db::sqlite {
namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_BLOB: return "Blob";
        case SQLITE_NULL: return "Null";
        default: return "Text";
    }
}

std::string lower(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decides, while a statement is compiled, whether it may do each thing it asks for. The reason
// of a refusal is left in *user for the caller's message.
int authorize(void* user, int action, const char* arg1, const char* arg2, const char*, const char*) {
    auto* reason = static_cast<std::string*>(user);
    auto refuse = [&](std::string why) {
        *reason = "Refused: " + std::move(why);
        return SQLITE_DENY;
    };
    switch (action) {
        case SQLITE_ATTACH:
        case SQLITE_DETACH: return refuse("statements may not attach or detach databases");
        case SQLITE_PRAGMA: {
            static constexpr std::string_view key_pragmas[] = {"key",      "rekey",   "hexkey",
                                                               "hexrekey", "textkey", "textrekey"};
            const std::string name = lower(arg1);
            // Which library and provider encrypt the file is no secret and changes nothing.
            static constexpr std::string_view read_only[] = {"cipher_version", "cipher_provider",
                                                             "cipher_provider_version"};
            if (std::find(std::begin(read_only), std::end(read_only), name) != std::end(read_only)) return SQLITE_OK;
            if (name.starts_with("cipher") ||
                std::find(std::begin(key_pragmas), std::end(key_pragmas), name) != std::end(key_pragmas))
                return refuse("statements may not read or change the database key or its encryption (PRAGMA " + name +
                              ")");
            return SQLITE_OK;
        }
        case SQLITE_FUNCTION: {
            // Functions that copy the database out in the clear or reach the file system or
            // native code, where the library has them.
            static constexpr std::string_view outside[] = {"sqlcipher_export", "load_extension", "readfile",
                                                           "writefile",        "edit",           "fts3_tokenizer"};
            const std::string name = lower(arg2);
            if (std::find(std::begin(outside), std::end(outside), name) != std::end(outside))
                return refuse("statements may not call " + name + "()");
            return SQLITE_OK;
        }
        default: return SQLITE_OK;
    }
}

}  // namespace

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path) {
    const std::string utf8 = path_to_utf8(path);
    if (utf8.find('\0') != std::string::npos || !valid_utf8(utf8))
        return std::unexpected("invalid database path: " + utf8);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(utf8.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return std::unexpected(message);
    }
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      refusal_(std::move(other.refusal_)),
      cipher_version_(std::move(other.cipher_version_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        refusal_ = std::move(other.refusal_);
        cipher_version_ = std::move(other.cipher_version_);
    }
    return *this;
}

void Connection::keep_to_this_database() {
    if (!refusal_) refusal_ = std::make_unique<std::string>();
    sqlite3_set_authorizer(db_, authorize, refusal_.get());
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

std::int64_t Connection::changes() const { return sqlite3_changes(db_); }

std::expected<void, std::string> Connection::exec_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : last_error();
        sqlite3_free(message);
        return std::unexpected(error);
    }
    return {};
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
    if (refusal_) refusal_->clear();
    // A refusal of the authorizer reads better than the engine's "not authorized".
    auto error = [this] { return refusal_ && !refusal_->empty() ? *refusal_ : last_error(); };
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
        return std::unexpected(error());
    if (!stmt) return std::unexpected(std::string("no SQL statement given"));
    Statement first(db_, stmt);
    // A further statement exists when preparing the rest yields one (white space and comments
    // do not count).
    const std::size_t used = static_cast<std::size_t>(tail - sql.data());
    if (used < sql.size()) {
        sqlite3_stmt* next = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(sql.size() - used), &next, nullptr);
        if (next) {
            sqlite3_finalize(next);
            return std::unexpected(std::string("Multiple statements provided"));
        }
        if (rc != SQLITE_OK) return std::unexpected(error());
    }
    return first;
}

std::expected<void, std::string> Connection::key(std::span<const std::uint8_t> raw_key, int compatibility) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string batch = "PRAGMA cipher_compatibility = " + std::to_string(compatibility) + "; PRAGMA key = \"x'";
    for (std::uint8_t b : raw_key) (batch += digits[b >> 4]) += digits[b & 15];
    batch += "'\";";
    auto done = exec_batch(batch);
    wipe(batch.data(), batch.size());
    if (!done) return done;

    auto version = prepare("PRAGMA cipher_version");
    if (!version) return std::unexpected(version.error());
    auto step = version->step();
    if (!step) return std::unexpected(step.error());
    std::optional<std::string> text;
    if (*step == Statement::Step::Row) {
        auto column = version->column_text(0);
        if (column) text = *column;
    }
    if (!text || text->empty())
        return std::unexpected(std::string(
            "the SQLite library in use has no encryption (PRAGMA cipher_version gave no answer); refusing to use the "
            "database unencrypted"));
    cipher_version_ = *text;
    return {};
}

std::expected<void, std::string> Connection::migrate_cipher_format() {
    auto migrate = prepare("PRAGMA cipher_migrate");
    if (!migrate) return std::unexpected(migrate.error());
    auto step = migrate->step();
    if (!step) return std::unexpected(step.error());
    std::optional<std::string> answer;
    if (*step == Statement::Step::Row) {
        if (auto column = migrate->column_text(0)) answer = *column;
        else answer = std::to_string(migrate->column_int64(0));
    }
    if (answer != "0") return std::unexpected("PRAGMA cipher_migrate answered " + answer.value_or("nothing"));
    return {};
}

int Connection::last_error_code() const { return db_ ? sqlite3_errcode(db_) & 0xff : SQLITE_MISUSE; }

bool is_not_a_database(int code) { return code == SQLITE_NOTADB; }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::expected<void, std::string> Statement::bind_text(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db_)));
    return {};
}

std::expected<Statement::Step, std::string> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return Step::Row;
    if (rc == SQLITE_DONE) return Step::Done;
    // With the legacy prepare the error code comes from reset; v2 reports it at step already.
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

std::expected<std::optional<std::string>, std::string> Statement::column_text(int index) const {
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT) {
        const char* name = sqlite3_column_name(stmt_, index);
        return std::unexpected(std::string("Invalid column type ") + type_name(type) +
                               " at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    return std::optional<std::string>(std::string(text ? text : "", static_cast<std::size_t>(size)));
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

}  // namespace quorvel::db::sqlite
