/*
 * Turns bytes into unpadded base64 and back. Encoding maps three bytes to four characters and ends
 * with two or three characters for a remainder; decoding gathers six bits per character and
 * releases a byte once eight are there. decode_padded strips the '=' and hands the rest to decode,
 * so both forms meet the same checks. A refusal is an empty optional, without a reason.
 */
#include "crypto/base64.h"

namespace quorvel::db::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(encoded_length(bytes.size()));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<SecureBytes> decode(std::string_view text) {
    // One character over a multiple of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    SecureBytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value_of(c);
        if (v < 0) return std::nullopt;
        // Old bits simply shift off the top. "TQ" gives 19 * 64 + 16 = 1232: the byte is 1232 >> 4
        // = 77 and the four low bits are zero. "TR" ends in 1233, so a bit is left over and it is
        // refused.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // What is left over are the unused low bits of the last character: canonical only if zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<SecureBytes> decode_padded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string_view data = text;
    while (!data.empty() && data.back() == '=' && text.size() - data.size() < 2) data.remove_suffix(1);
    // Padding is there only to round the unpadded form up to a multiple of four.
    if ((data.size() + 3) / 4 * 4 != text.size()) return std::nullopt;
    // A third '=' or one in the middle is still in data, and decode refuses it as outside the
    // alphabet.
    return decode(data);
}

}  // namespace quorvel::db::base64
