#pragma once
// Which SQLCipher file format the database is opened in. The program keys every connection with
// the version-4 settings (cipher_compatibility 4). SQLCipher 4 (the Windows build, from vcpkg)
// then reads and writes the version-4 format; SQLCipher 3 (Debian 12 has 3.4.1) ignores the
// setting and keeps to the version-3 format. A file written by a 3.x build and then met by a 4.x
// build (a profile carried over, a build switched) would be refused on every open; instead it is
// migrated once, in place, but only when the key opens it with the version-3 settings.
#include <optional>
#include <string_view>

namespace quorvel::db::cipher_format {

// The major version at the start of PRAGMA cipher_version's answer ("4.6.1 community" -> 4);
// nothing when the answer does not start with a number.
std::optional<int> library_major(std::string_view cipher_version);

enum class Next {
    refuse,        // report the failure of the key check as it is
    try_version3,  // see whether the key opens the file with the version-3 settings
};

// After the key check with the version-4 settings failed with the engine's result code: only a
// 4.x (or later) library meeting "not a database" may be looking at a version-3 file. A wrong
// key looks the same, which the version-3 attempt then tells apart.
Next after_failed_key_check(std::optional<int> major, int result_code);

}  // namespace quorvel::db::cipher_format
