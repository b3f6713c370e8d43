#pragma once
// Semantic versions (SemVer 2.0.0): parsing and ordering. Used to decide whether a release is
// newer than what is installed, for the managed apps and for the program itself.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, empty when there is none
    std::vector<std::string> build;  // build-metadata identifiers, empty when there is none
};

// Strict SemVer 2.0.0: MAJOR.MINOR.PATCH without a "v" prefix, no leading zeros in the three
// numbers or in numeric pre-release identifiers, no empty identifiers, nothing around it (no
// white space). The three numbers must fit in 64 bits. Anything else gives none.
std::optional<Version> parse(std::string_view text);

// SemVer 2.0.0 precedence: build metadata is ignored, so 1.0.0+a and 1.0.0+b are equal.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// A total order: precedence first, then build metadata as the last tie-break. Absent metadata
// is less than present; identifiers compare one by one (all-digit ones by numeric value, then
// fewer leading zeros first; all-digit before the others; the others byte-wise); a list that
// is a prefix of the other is less.
std::strong_ordering compare(const Version& a, const Version& b);

// The canonical text, e.g. "1.2.3-rc.1+build.5".
std::string to_string(const Version& v);

}  // namespace quorvel::semver
