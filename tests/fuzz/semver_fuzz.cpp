// Version ordering on arbitrary text: the input is split at new lines into up to three
// versions. Whatever parses must be ordered as a total order is (antisymmetric, transitive,
// equal exactly when the canonical texts are equal), precedence must agree with the total order,
// and a parsed version's canonical text is the text it came from. The update decision on two
// release labels must never call both of two versions newer than the other.
#include <vector>

#include "apps_manager/manifest.h"
#include "fuzz_check.h"
#include "util/semver.h"

namespace {

using namespace quorvel;
using std::strong_ordering;

strong_ordering reversed(strong_ordering o) { return 0 <=> o; }

bool is_u64_text(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::vector<std::string_view> texts;
    for (std::size_t start = 0; texts.size() < 3;) {
        const std::size_t nl = input.find('\n', start);
        texts.push_back(input.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::vector<semver::Version> versions;
    for (std::string_view text : texts) {
        auto v = semver::parse(text);
        if (!v) continue;
        FUZZ_CHECK(semver::to_string(*v) == text, "a parsed version whose canonical text differs from its input");
        FUZZ_CHECK(semver::compare(*v, *v) == 0 && semver::compare_precedence(*v, *v) == 0,
                   "a version unequal to itself");
        versions.push_back(std::move(*v));
    }
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            const strong_ordering total = semver::compare(a, b), precedence = semver::compare_precedence(a, b);
            FUZZ_CHECK(semver::compare(b, a) == reversed(total), "compare is not antisymmetric");
            FUZZ_CHECK(semver::compare_precedence(b, a) == reversed(precedence), "precedence is not antisymmetric");
            FUZZ_CHECK((total == 0) == (semver::to_string(a) == semver::to_string(b)),
                       "equal in order but not in text, or the other way round");
            FUZZ_CHECK(precedence == 0 || precedence == total, "build metadata overruled precedence");
            for (const auto& c : versions)
                if (total < 0 && semver::compare(b, c) < 0)
                    FUZZ_CHECK(semver::compare(a, c) < 0, "compare is not transitive");
        }
    }

    // The update decision on two labels: of two different versions of one kind (two integers,
    // two semantic versions), at most one is newer than the other; a label is never newer than
    // itself.
    if (texts.size() >= 2) {
        const std::string_view a = texts[0], b = texts[1];
        const bool same_kind = (is_u64_text(a) && is_u64_text(b)) ||
                               (!is_u64_text(a) && !is_u64_text(b) && semver::parse(a) && semver::parse(b));
        const bool ab = apps_manager::is_update_available(a, b), ba = apps_manager::is_update_available(b, a);
        if (same_kind) FUZZ_CHECK(!(ab && ba), "each of two versions is newer than the other");
        FUZZ_CHECK(!apps_manager::is_update_available(a, a), "a label newer than itself");
    }
    return 0;
}
