// Built against plain SQLite (no SQLCipher): proves that our keying step refuses such a library
// instead of letting it write the database in the clear, and, this library being newer than
// Debian's SQLCipher, that connections open with the engine's own schema defences.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/sqlite.h"

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quorvel-plain-sqlite-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / ".local.db";
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        if (!ok) ++failures;
    };
    {
        auto db = quorvel::db::sqlite::Connection::open(file);
        check(db.has_value(), "plain SQLite opens the file");
        if (db) {
            auto keyed = db->key(std::vector<std::uint8_t>(32, 0x42));
            check(!keyed.has_value(), "keying is refused");
            if (!keyed)
                check(keyed.error() ==
                          "the SQLite library in use has no encryption (PRAGMA cipher_version gave no answer); "
                          "refusing to use the database unencrypted",
                      "with the text that names the cause");
        }
    }
    std::error_code ec;
    check(fs::file_size(file, ec) == 0 && !ec, "nothing was written to the file");
    {
        // This library has defensive mode and the trusted-schema switch, which Debian's SQLCipher
        // lacks: every connection opens with the first on and the second off.
        auto db = quorvel::db::sqlite::Connection::open(dir / "defensive.db");
        const bool made = db && db->exec_batch("CREATE TABLE t (a); PRAGMA writable_schema = ON;");
        check(made && !db->exec_batch("UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't'"),
              "the engine refuses to rewrite the stored schema");
        auto trusted = db ? db->prepare("PRAGMA trusted_schema")
                          : std::expected<quorvel::db::sqlite::Statement, std::string>(std::unexpected(db.error()));
        check(trusted && trusted->step() == quorvel::db::sqlite::Statement::Step::Row && trusted->column_int64(0) == 0,
              "the stored schema is not trusted");
    }
    fs::remove_all(dir, ec);
    std::printf("%d passed, %d failed\n", 6 - failures, failures);
    return failures == 0 ? 0 : 1;
}
