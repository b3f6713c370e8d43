// When a SQLCipher 3 file is migrated: only a 4.x library, only after "not a database" with the
// version-4 settings (the version-3 attempt then tells an older file from a wrong key).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/cipher_format.h"

namespace quorvel::db::cipher_format {
namespace {

TEST(CipherFormat, TheMajorVersionIsTheLeadingNumberOfTheLibrarysAnswer) {
    struct Case {
        const char* answer;
        std::optional<int> major;
    };
    const Case cases[] = {
        {"3.4.1", 3},            // Debian 12
        {"4.6.1 community", 4},  // vcpkg's SQLCipher 4
        {"4", 4},
        {"10.0.0", 10},
        {"", std::nullopt},
        {"community 4.6.1", std::nullopt},
        {"4x.1", std::nullopt},
        {"v4.6.1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(library_major(c.answer), c.major) << c.answer;
}

TEST(CipherFormat, OnlyANewerLibraryMeetingNotADatabaseLooksForAnOlderFormat) {
    struct Case {
        std::optional<int> major;
        int result_code;
        Next next;
    };
    const Case cases[] = {
        {4, SQLITE_NOTADB, Next::try_version3},
        {5, SQLITE_NOTADB, Next::try_version3},
        {3, SQLITE_NOTADB, Next::refuse},  // 3.x writes and reads the version-3 format itself
        {std::nullopt, SQLITE_NOTADB, Next::refuse},
        {4, SQLITE_BUSY, Next::refuse},
        {4, SQLITE_CORRUPT, Next::refuse},
        {4, SQLITE_IOERR, Next::refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(after_failed_key_check(c.major, c.result_code), c.next)
            << c.major.value_or(-1) << " / " << c.result_code;
}

}  // namespace
}  // namespace quorvel::db::cipher_format
