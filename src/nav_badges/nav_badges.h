#pragma once
// Navigation badges: the sidebar's status marks, computed from what the connection and disk
// monitors last stored: "start" (the overview of the computer's health), and "apps" while an
// application's update waits.
// The idle monitor runs them when the user walks away and when the user comes back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contract/payload.h"
#include "util/guarded.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::nav_badges {

enum class BadgeLevel { Ok, Warn, Bad, Update };

std::string_view level_name(BadgeLevel level);

struct NavBadges {
    std::optional<BadgeLevel> start;
    std::optional<BadgeLevel> account;
    std::optional<BadgeLevel> data;
    std::optional<BadgeLevel> apps;
    std::optional<BadgeLevel> other;
    std::optional<BadgeLevel> settings;

    bool operator==(const NavBadges&) const = default;
};

// Every key present, null where a section shows no badge.
Payload to_json(const NavBadges& badges);

// A clock more than five minutes off is "bad" whatever the disk says.
inline constexpr std::uint64_t clock_drift_limit_ms = 300000;

// How many applications have an update waiting, as the last apps check found; the tray's store
// keeps it (src/tray_status/).
using UpdatesWaiting = Guarded<std::size_t>;

// From the stored monitor results; a store that is not registered counts as no result.
NavBadges compute(AppHandle& app);

// Computes, writes "Nav badges: emitting (<reason>)" and emits "nav-badges".
void emit_nav_badges(AppHandle& app, std::string_view reason);

// emit_nav_badges as a task of its own, not waited for.
void spawn_emit_nav_badges(AppHandle& app, std::string reason);

}  // namespace quorvel::nav_badges
