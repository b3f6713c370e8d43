/*
 * Builds one set of badges from the stored results and sends it to the page. Each emission reads
 * the stores afresh and carries the whole set, whether or not it changed. Only start and apps are
 * ever given a level here; the other sections go out as null.
 */
#include "nav_badges/nav_badges.h"

#include "app_log/app_log.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "disk_monitor/disk_monitor.h"

namespace quorvel::nav_badges {
namespace {

Payload level_json(const std::optional<BadgeLevel>& level) {
    return level ? Payload(level_name(*level)) : Payload(nullptr);
}

}  // namespace

std::string_view level_name(BadgeLevel level) {
    switch (level) {
        case BadgeLevel::Ok: return "ok";
        case BadgeLevel::Warn: return "warn";
        case BadgeLevel::Bad: return "bad";
        case BadgeLevel::Update: return "update";
    }
    return "ok";
}

Payload to_json(const NavBadges& b) {
    return {
        {"start", level_json(b.start)}, {"account", level_json(b.account)}, {"data", level_json(b.data)},
        {"apps", level_json(b.apps)},   {"other", level_json(b.other)},     {"settings", level_json(b.settings)},
    };
}

NavBadges compute(AppHandle& app) {
    NavBadges badges;
    // Set before the clock check, so its early return still carries the update badge.
    if (auto* waiting = app.states().try_get<UpdatesWaiting>(); waiting && waiting->read() > 0)
        badges.apps = BadgeLevel::Update;
    // One store at a time: each read copies under its lock and lets go before the next.
    if (auto* connection = app.states().try_get<connection_monitor::ConnectionStore>()) {
        auto drift = connection->read().drift_ms;
        // Strictly greater: a drift of 300000 passes, 300001 is Bad.
        if (drift && *drift > clock_drift_limit_ms) {
            badges.start = BadgeLevel::Bad;
            // Leaving now keeps the disk check below from overwriting Bad with Warn.
            return badges;
        }
    }
    if (auto* disk = app.states().try_get<disk_monitor::DiskStore>()) {
        auto status = disk->read();
        if (status && status->is_low) badges.start = BadgeLevel::Warn;
    }
    return badges;
}

void emit_nav_badges(AppHandle& app, std::string_view reason) {
    NavBadges badges = compute(app);
    app_log::write(LogLevel::Info, "Nav badges: emitting (" + std::string(reason) + ")");
    app.emit("nav-badges", to_json(badges));
}

void spawn_emit_nav_badges(AppHandle& app, std::string reason) {
    // The task holds app by reference, so app must outlive it, but owns its copy of reason. Badges
    // reflect the stores when the task runs, not when it was queued.
    app.runtime().spawn([&app, reason = std::move(reason)] { emit_nav_badges(app, reason); });
}

}  // namespace quorvel::nav_badges
