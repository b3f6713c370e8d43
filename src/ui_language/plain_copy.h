#pragma once
// The plain copy of the stored language choice: a small file beside the encrypted database that
// start-up can read before the database opens (seconds after the window, or not at all while the
// keyring is locked). The language is no secret; the database stays the record and the copy
// follows it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ui_language {

inline constexpr std::string_view copy_file_name = "language";

// The stored language the file's text names once white space around it is trimmed (a hand-edited
// file may end in a line break); nothing for any other text.
std::optional<std::string_view> from_copy_text(std::string_view text);

// The stored language of the copy in the folder; nothing when the file is missing, unreadable,
// longer than any code could be, or names no stored language.
std::optional<std::string_view> read_copy(const std::filesystem::path& folder);

// Puts a copy holding just the code in place in one step (src/platform/replace_file.h): a reader
// at start-up sees the old copy or the new one, never half of one. The error text says what failed.
std::expected<void, std::string> write_copy(const std::filesystem::path& folder, std::string_view code);

}  // namespace quorvel::ui_language
