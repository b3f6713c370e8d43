// Built against plain SQLite (no SQLCipher): proves that our keying step refuses such a library
// instead of letting it write the database in the clear.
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
    fs::remove_all(dir, ec);
    std::printf("%d passed, %d failed\n", 4 - failures, failures);
    return failures == 0 ? 0 : 1;
}
