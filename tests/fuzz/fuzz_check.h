#pragma once
// A property that failed is a finding like a crash: say which one and abort, so libFuzzer keeps
// the input as crash-<sha1> and the run fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                             \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, (what)); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace quorvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quorvel::fuzz
