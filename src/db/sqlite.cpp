#include "db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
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

// How a pragma may be used from a statement. Reading gives no value; a table or index name in
// parentheses comes as the value too.
enum class PragmaUse {
    read,           // only its current value
    read_about,     // with or without a table or index name; nothing changes
    set,            // read and set to any value
    set_no_weaker,  // read and set, but not below the program's own NORMAL
};

struct PragmaRule {
    std::string_view name;
    PragmaUse use;
};

constexpr PragmaRule allowed_pragmas[] = {
    // Which library and provider encrypt the file is no secret and changes nothing.
    {"cipher_version", PragmaUse::read},
    {"cipher_provider", PragmaUse::read},
    {"cipher_provider_version", PragmaUse::read},
    // A caller's look at its own tables and indexes.
    {"table_info", PragmaUse::read_about},
    {"table_xinfo", PragmaUse::read_about},
    {"table_list", PragmaUse::read_about},
    {"index_list", PragmaUse::read_about},
    {"index_info", PragmaUse::read_about},
    {"index_xinfo", PragmaUse::read_about},
    {"foreign_key_list", PragmaUse::read_about},
    // Checks that only read the file; the value is a table name or a limit on the answer.
    {"foreign_key_check", PragmaUse::read_about},
    {"integrity_check", PragmaUse::read_about},
    {"quick_check", PragmaUse::read_about},
    // Moves committed pages from the write-ahead log into the file, encrypted as they were.
    {"wal_checkpoint", PragmaUse::read_about},
    // The file's and the connection's settings: the program chooses them at open, a caller
    // may look. Setting temp_store would put temporary tables into files SQLCipher does not
    // encrypt, journal_mode OFF lets a crash corrupt the file.
    {"journal_mode", PragmaUse::read},
    {"temp_store", PragmaUse::read},
    {"busy_timeout", PragmaUse::read},
    {"cache_size", PragmaUse::read},
    {"foreign_keys", PragmaUse::read},
    {"encoding", PragmaUse::read},
    {"page_size", PragmaUse::read},  // FTS reads it while it makes its tables
    {"page_count", PragmaUse::read},
    {"freelist_count", PragmaUse::read},
    {"data_version", PragmaUse::read},
    {"application_id", PragmaUse::read},
    // The caller's own counter for its schema migrations; the engine never reads it.
    {"user_version", PragmaUse::set},
    // Below NORMAL a power cut can corrupt the file in WAL mode.
    {"synchronous", PragmaUse::set_no_weaker},
};

// Text: reading and shaping stored values.
constexpr std::string_view text_functions[] = {"length", "lower",   "upper",   "substr", "substring", "trim",
                                               "ltrim",  "rtrim",   "replace", "instr",  "printf",    "format",
                                               "char",   "unicode", "hex",     "quote",  "like",      "glob"};
// Missing values, numbers and types.
constexpr std::string_view value_functions[] = {"coalesce", "ifnull", "nullif", "iif", "abs", "round", "typeof"};
// Aggregates; max and min are the two-argument scalars too.
constexpr std::string_view aggregate_functions[] = {"count", "sum", "total", "avg", "max", "min", "group_concat"};
// Dates and times.
constexpr std::string_view time_functions[] = {"date", "time", "datetime", "julianday", "strftime", "unixepoch"};
// JSON, which the settings hold, where the library has it; -> and ->> are its operators.
constexpr std::string_view json_functions[] = {
    "json",       "json_array",       "json_array_length", "json_extract", "json_insert", "json_object",
    "json_patch", "json_remove",      "json_replace",      "json_set",     "json_type",   "json_valid",
    "json_quote", "json_group_array", "json_group_object", "->",           "->>"};
// Linking a row to the one inserted just before it.
constexpr std::string_view row_functions[] = {"last_insert_rowid"};
// ALTER TABLE rewrites the stored schema text through these while it runs (the statement itself
// is asked about first); they compute text and nothing else.
constexpr std::string_view alter_functions[] = {
    "sqlite_rename_table", "sqlite_rename_trigger",  "sqlite_rename_parent", "sqlite_rename_column",
    "sqlite_rename_test",  "sqlite_rename_quotefix", "sqlite_drop_column"};
// The functions a statement may call, the groups above. They only compute
// a value from their arguments and the rows; everything else (fts3_tokenizer's pointers,
// sqlcipher_export's copy in the clear, load_extension's native code, blobs of any size from
// randomblob and zeroblob, the library's build options) is refused.
constexpr std::span<const std::string_view> allowed_functions[] = {text_functions, value_functions, aggregate_functions,
                                                                   time_functions, json_functions,  row_functions,
                                                                   alter_functions};

// The names the engine knows its schema table by; the temp ones describe the temporary schema.
constexpr std::string_view schema_tables[] = {"sqlite_master", "sqlite_schema", "sqlite_temp_master",
                                              "sqlite_temp_schema"};

template <class Range>
bool contains(const Range& names, std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool no_weaker_than_normal(std::string_view value) {
    static constexpr std::string_view levels[] = {"normal", "full", "extra", "1", "2", "3"};
    return contains(levels, value);
}

// Why a pragma with this name and value (null when only read) is refused, or nothing.
std::optional<std::string> pragma_refusal(const std::string& name, const char* value) {
    static constexpr std::string_view key_pragmas[] = {"key", "rekey", "hexkey", "hexrekey", "textkey", "textrekey"};
    const auto rule = std::find_if(std::begin(allowed_pragmas), std::end(allowed_pragmas),
                                   [&](const PragmaRule& r) { return r.name == name; });
    if (rule == std::end(allowed_pragmas)) {
        if (name.starts_with("cipher") || contains(key_pragmas, name))
            return "statements may not read or change the database key or its encryption (PRAGMA " + name + ")";
        return "statements may not use PRAGMA " + name;
    }
    if (!value) return std::nullopt;
    switch (rule->use) {
        case PragmaUse::read: return "statements may only read PRAGMA " + name;
        case PragmaUse::set_no_weaker:
            if (!no_weaker_than_normal(lower(value)))
                return "statements may set PRAGMA " + name + " only to NORMAL, FULL or EXTRA";
            return std::nullopt;
        default: return std::nullopt;
    }
}

bool defines_schema(int action) {
    switch (action) {
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_ALTER_TABLE:
        case SQLITE_ANALYZE:
        case SQLITE_CREATE_VTABLE:
        case SQLITE_DROP_VTABLE: return true;
        default: return false;
    }
}

// Decides, while a statement is compiled, whether it may do each thing it asks for. The reason
// of a refusal, and whether the statement writes the schema table, are left in the Verdict.
int authorize(void* user, int action, const char* arg1, const char* arg2, const char*, const char*) {
    auto* verdict = static_cast<Connection::Verdict*>(user);
    auto refuse = [&](std::string why) {
        verdict->refusal = "Refused: " + std::move(why);
        return SQLITE_DENY;
    };
    if (defines_schema(action)) verdict->defines_schema = true;
    switch (action) {
        case SQLITE_ATTACH:
        case SQLITE_DETACH: return refuse("statements may not attach or detach databases");
        case SQLITE_PRAGMA: {
            if (auto why = pragma_refusal(lower(arg1), arg2)) return refuse(std::move(*why));
            return SQLITE_OK;
        }
        case SQLITE_FUNCTION: {
            const std::string name = lower(arg2);
            const bool allowed = std::ranges::any_of(
                allowed_functions, [&](std::span<const std::string_view> group) { return contains(group, name); });
            if (!allowed) return refuse("statements may not call " + name + "()");
            return SQLITE_OK;
        }
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE: {
            const std::string table = lower(arg1);
            if (contains(schema_tables, table) && verdict->schema_table_written.empty())
                verdict->schema_table_written = table;
            return SQLITE_OK;
        }
        default: return SQLITE_OK;
    }
}

// Why the statement the verdict describes is refused, or nothing. CREATE, DROP and ALTER write
// the schema table themselves and the authorizer hears of that write before or after the
// statement's own action, so only the whole statement tells them from a write of its own.
std::string refusal_of(const Connection::Verdict& verdict) {
    if (!verdict.refusal.empty()) return verdict.refusal;
    if (!verdict.schema_table_written.empty() && !verdict.defines_schema)
        return "Refused: statements may not write to " + verdict.schema_table_written;
    return {};
}

// Stands in for a function the limits refuse, where the engine runs it without asking the
// authorizer: a column's default is compiled into each INSERT unasked.
void refuse_call(sqlite3_context* context, int, sqlite3_value**) {
    const std::string text =
        std::string("Refused: statements may not call ") + static_cast<const char*>(sqlite3_user_data(context)) + "()";
    sqlite3_result_error(context, text.c_str(), -1);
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
    Connection connection(db);
    if (auto limited = connection.engine_defences(); !limited) return std::unexpected(limited.error());
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      verdict_(std::move(other.verdict_)),
      cipher_version_(std::move(other.cipher_version_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        verdict_ = std::move(other.verdict_);
        cipher_version_ = std::move(other.cipher_version_);
    }
    return *this;
}

std::expected<void, std::string> Connection::engine_defences() {
    // Debian 12's SQLCipher 3.4 (SQLite 3.15) has neither switch; there the authorizer and the
    // stand-ins of keep_to_this_database carry the whole load.
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    // The engine itself then refuses writable_schema, writes to the schema table and the other
    // ways ordinary SQL could make the file unreadable.
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK)
        return std::unexpected(last_error());
#endif
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    // A function or virtual table named in the stored schema (a default, a view, a trigger) then
    // runs only when the library marks it harmless.
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
        return std::unexpected(last_error());
#endif
    return {};
}

std::expected<void, std::string> Connection::keep_to_this_database() {
    // The authorizer is not asked about a column's default, so these never run on this
    // connection whoever calls them. Every arity: an exact one wins over -1, -1 catches the rest.
    static constexpr const char* stand_in_for[] = {"fts3_tokenizer", "sqlcipher_export", "load_extension"};
    for (const char* name : stand_in_for)
        for (int arity : {-1, 1, 2})
            if (sqlite3_create_function_v2(db_, name, arity, SQLITE_UTF8, const_cast<char*>(name), refuse_call, nullptr,
                                           nullptr, nullptr) != SQLITE_OK)
                return std::unexpected(last_error());
    if (!verdict_) verdict_ = std::make_unique<Verdict>();
    sqlite3_set_authorizer(db_, authorize, verdict_.get());
    return {};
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
    if (verdict_) *verdict_ = {};
    // A refusal of the authorizer reads better than the engine's "not authorized" or "may not be
    // modified".
    auto error = [this] {
        std::string refused = verdict_ ? refusal_of(*verdict_) : std::string();
        return refused.empty() ? last_error() : refused;
    };
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
        return std::unexpected(error());
    if (!stmt) return std::unexpected(std::string("no SQL statement given"));
    Statement first(db_, stmt);
    if (std::string refused = verdict_ ? refusal_of(*verdict_) : std::string(); !refused.empty())
        return std::unexpected(refused);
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
