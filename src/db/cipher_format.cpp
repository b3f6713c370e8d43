/*
 * Reads the library's major version and decides whether a failed key check deserves a version-3
 * attempt.
 */
#include "db/cipher_format.h"

#include <charconv>

#include "db/sqlite.h"

namespace quorvel::db::cipher_format {

std::optional<int> library_major(std::string_view cipher_version) {
    int major = 0;
    const char* end = cipher_version.data() + cipher_version.size();
    auto [rest, error] = std::from_chars(cipher_version.data(), end, major);
    if (error != std::errc() || rest == cipher_version.data()) return std::nullopt;
    // The number must end at a dot, a space or the text's end: "4.6.1" gives 4, "4x" gives
    // nothing.
    if (rest != end && *rest != '.' && *rest != ' ') return std::nullopt;
    return major;
}

Next after_failed_key_check(std::optional<int> major, int result_code) {
    if (!major || *major < 4) return Next::refuse;
    return sqlite::is_not_a_database(result_code) ? Next::try_version3 : Next::refuse;
}

}  // namespace quorvel::db::cipher_format
