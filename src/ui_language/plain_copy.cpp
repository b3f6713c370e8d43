/*
 * Reads and writes the small file that holds the chosen language code. Reading limits the size,
 * trims white space and accepts only a stored language; writing passes the code on unchecked, so
 * the caller must supply a valid one.
 */
#include "ui_language/plain_copy.h"

#include <fstream>

#include "platform/replace_file.h"
#include "ui_language/language.h"

namespace quorvel::ui_language {
namespace {

// Far more than a code and its line break; a bigger file is not a copy this program wrote.
constexpr std::size_t copy_max_bytes = 64;

constexpr std::string_view white_space = " \t\r\n";

}  // namespace

std::optional<std::string_view> from_copy_text(std::string_view text) {
    const std::size_t first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(white_space);
    return stored_language(text.substr(first, last - first + 1));
}

std::optional<std::string_view> read_copy(const std::filesystem::path& folder) {
    std::ifstream in(folder / copy_file_name, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte over the limit, so that a file too big shows itself by filling all 65. A shorter
    // file ends the read early, which is not an error for bad(), and gcount gives its real length.
    std::string text(copy_max_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > copy_max_bytes) return std::nullopt;
    return from_copy_text(text);
}

std::expected<void, std::string> write_copy(const std::filesystem::path& folder, std::string_view code) {
    return platform::replace_file_with(folder / copy_file_name, code);
}

}  // namespace quorvel::ui_language
