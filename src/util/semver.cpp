/*
 * Turns version text into a Version and puts two of them in order. Parsing first cuts the text at
 * its separators and then checks each piece, so one bad piece refuses the whole text. Both
 * comparisons walk identifier lists through compare_lists and differ in the identifier rule they
 * pass; compare looks at build metadata only when compare_precedence finds a tie.
 */
#include "util/semver.h"

#include <algorithm>

namespace quorvel::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Gives none for an empty piece, a non-digit, a leading zero (a lone 0 passes) or a value beyond
// 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a final 5 just fits; for a final 6 the bound drops to
        // 1844674407370955160, so it is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Empty pieces are kept, so "1..2" gives three and "" gives one; the callers refuse them. The
// pieces are views into s and must not outlive its text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    std::vector<std::string> out;
    for (std::string_view id : split_dots(s)) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
        // With the flag set, 01 is refused while 0 and 01a pass, the latter not being a number.
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
    }
    return out;
}

// Digit strings of any length, compared by value.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    // For all zeros the search gives npos, which min turns into the full length: 000 becomes empty
    // and equals 0.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // With leading zeros gone, the longer string is the larger number and equal lengths compare as
    // text. Nothing is converted, so no length can overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Numbers rank below words: 2, then 10, then alpha.
std::strong_ordering compare_pre_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) return compare_digits(a, b);
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // 7 and 007 tie by value, so length decides; only identical identifiers may come out
        // equal, or the order would not be total.
        if (auto c = compare_digits(a, b); c != 0) return c;
        return a.size() <=> b.size();
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// The first differing pair decides; without one the shorter list is less, so alpha comes before
// alpha.1.
template <class Cmp>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Cmp cmp) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = cmp(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        // An empty out marks the first item, which relies on identifiers never being empty, as
        // parse ensures.
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
    Version v;
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    // The plus is sought before the hyphen because build metadata may hold hyphens: 1.0.0+a-b has
    // no pre-release.
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    auto numbers = split_dots(core);
    if (numbers.size() != 3) return std::nullopt;
    auto major = parse_number(numbers[0]), minor = parse_number(numbers[1]), patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // The flag, not the text, is tested, so that "1.0.0-" is refused for its empty identifier
    // instead of passing as a release.
    if (has_pre) {
        auto ids = parse_identifiers(pre, true);
        if (!ids) return std::nullopt;
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false);
        if (!ids) return std::nullopt;
        v.build = std::move(*ids);
    }
    return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release outranks its own pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    return compare_lists(a.pre, b.pre, compare_pre_identifier);
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    // An empty list is a prefix of every other, so absent metadata comes first by itself.
    return compare_lists(a.build, b.build, compare_build_identifier);
}

std::string to_string(const Version& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) out += "-" + join(v.pre);
    if (!v.build.empty()) out += "+" + join(v.build);
    return out;
}

}  // namespace quorvel::semver
