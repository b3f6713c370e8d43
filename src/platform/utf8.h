#pragma once
// One UTF-8 character read or written: the pieces that the path helper and the master key's text
// reading share.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::utf8 {

// Decodes one UTF-8 sequence at text[pos] and moves pos past it; nothing (pos unchanged) when it
// is not valid (overlong forms, surrogates and values above U+10FFFF included).
inline std::optional<char32_t> decode(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07, min = 0x10000;
    else return std::nullopt;
    if (pos + n > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += n;
    return cp;
}

// Appends the UTF-8 form of a code point to a container of char or bytes.
template <class Out>
void append(Out& out, char32_t c) {
    using T = typename Out::value_type;
    if (c < 0x80) {
        out.push_back(static_cast<T>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<T>(0xC0 | (c >> 6)));
        out.push_back(static_cast<T>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<T>(0xE0 | (c >> 12)));
        out.push_back(static_cast<T>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<T>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<T>(0xF0 | (c >> 18)));
        out.push_back(static_cast<T>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<T>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<T>(0x80 | (c & 0x3F)));
    }
}

}  // namespace quorvel::utf8
