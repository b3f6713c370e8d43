#pragma once
// JSON from outside, read with a limit on nesting: copying or walking a parsed value recurses
// once per level, so what lies deeper than its readers ever need is left out while it is parsed
// (the parser itself does not recurse).
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel {

struct DepthLimited {
    nlohmann::json value;   // discarded when the text is not JSON
    bool too_deep = false;  // what lay deeper than the limit was left out of value
};

// Parses the text; members and elements deeper than max_depth are left out and too_deep says so.
inline DepthLimited parse_within_depth(std::string_view text, int max_depth) {
    DepthLimited parsed;
    parsed.value = nlohmann::json::parse(
        text,
        [&parsed, max_depth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth <= max_depth) return true;
            parsed.too_deep = true;
            return false;
        },
        false);
    return parsed;
}

}  // namespace quorvel
