#include "platform/utf8_path.h"

#include <type_traits>

#include "platform/utf8.h"

namespace quorvel {
namespace utf8_path_detail {
namespace {

constexpr char32_t replacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// One code point from text[pos], advancing pos; U+FFFD for a sequence that is not UTF-8,
// consuming its lead byte only so that the next valid character is not lost.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    if (auto cp = utf8::decode(text, pos)) return *cp;
    ++pos;
    return replacement;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            utf8::append(out, replacement);
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) append_utf16(out, next_code_point(text, pos));
    return out;
}

}  // namespace utf8_path_detail

namespace {

// The native string type decides: UTF-16 (wchar_t, Windows) is converted, bytes pass as they are.
template <typename Native>
std::string native_to_utf8(const Native& native) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
        std::u16string wide(native.begin(), native.end());
        return utf8_path_detail::utf8_from_utf16(wide);
    } else {
        return std::string(native.begin(), native.end());
    }
}

template <typename Native>
Native native_from_utf8(std::string_view text) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
        const std::u16string wide = utf8_path_detail::utf16_from_utf8(text);
        return Native(wide.begin(), wide.end());
    } else {
        return Native(text.begin(), text.end());
    }
}

}  // namespace

std::string path_to_utf8(const std::filesystem::path& path) { return native_to_utf8(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) {
    // The native form is handed over as it is: no conversion of the library's own takes part.
    return std::filesystem::path(native_from_utf8<std::filesystem::path::string_type>(text));
}

}  // namespace quorvel
