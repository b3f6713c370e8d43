/*
 * Turns one Facts value and a language code into the tray's icon look, tooltip and menu, keeping
 * no state between calls. view_of hands the same facts to look_of, tooltip_of and menu_of, which
 * share the predicates drifting, low_disk and under_way so that their answers agree on what counts
 * as a problem or as work already begun. Sentences come from catalogue_text, which fills the
 * placeholders with numbers and names prepared beforehand.
 */
#include "tray_status/tray_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "disk_monitor/disk_monitor.h"
#include "nav_badges/nav_badges.h"
#include "ui_language/catalogue.h"

namespace quorvel::tray_status {
namespace {

// An unknown drift counts as no drift, and one exactly at the limit is still accepted. A true
// result also guarantees that drift_ms holds a value, which tooltip_of relies on when it
// dereferences it.
bool drifting(const Facts& facts) { return facts.drift_ms && *facts.drift_ms > nav_badges::clock_drift_limit_ms; }

// True only when the disk is known, so tooltip_of may read the mount point after it without a
// check of its own.
bool low_disk(const Facts& facts) { return facts.disk && facts.disk->is_low; }

// An update being installed is no longer waiting: its activity says what is going on.
bool under_way(const Facts& facts, const Waiting& update) {
    // Matched by id, since name and version are only display text. The tooltip and the menu both
    // skip an update for which this is true.
    return std::ranges::any_of(facts.activities, [&](const Activity& a) { return a.id == update.id; });
}

// Sizes and shares as the page writes them with Intl: a decimal comma in Slovenian and Serbian,
// and Slovenian's space (no-break) before the percent sign.
bool decimal_comma(std::string_view language) { return language == "sl" || language == "sr"; }

std::string activity_line(const Activity& activity, std::string_view language) {
    // Verifying has no branch of its own: it takes the download line, as Downloading does.
    if (activity.step == Activity::Step::InstallerRunning)
        return catalogue_text(language, "tray.tip.installer", {{"name", activity.name}});
    // Without a fraction the line shows "..." where the percentage would stand.
    std::string share = activity.fraction ? percent_text(*activity.fraction, language) : std::string("...");
    return catalogue_text(language, "tray.tip.download", {{"name", activity.name}, {"percent", share}});
}

}  // namespace

std::string catalogue_text(std::string_view language, std::string_view key,
                           const std::vector<std::pair<std::string_view, std::string>>& values) {
    // Kept as a named string because the placeholder names below are views into it.
    const std::string pattern = ui_language::Catalogue::embedded().text(language, key);
    // One pass over the catalogue's text: a value is never read again, so a name or version that
    // holds "{version}" shows as written.
    std::string text;
    // With "Update {name}", open is 7 and close is 12, so the name is the four characters from 8,
    // "Update " is copied, the value follows and at becomes 13, the end.
    for (std::size_t at = 0; at < pattern.size();) {
        const std::size_t open = pattern.find('{', at);
        const std::size_t close = open == std::string::npos ? open : pattern.find('}', open);
        // No brace left, or one that is never closed: the rest is copied as it stands.
        if (close == std::string::npos) {
            text += pattern.substr(at);
            break;
        }
        const std::string_view name = std::string_view(pattern).substr(open + 1, close - open - 1);
        auto value = std::ranges::find_if(values, [&](const auto& v) { return v.first == name; });
        text += pattern.substr(at, open - at);
        // A placeholder without a value keeps its braces, so the gap can be seen in the tray.
        text += value != values.end() ? value->second : pattern.substr(open, close - open + 1);
        at = close + 1;
    }
    return text;
}

std::uint64_t drift_minutes(std::uint64_t drift_ms) {
    // Adding half a minute makes the integer division round to nearest: 89999 ms gives 1 and 90000
    // ms gives 2. Anything under 30000 ms would give 0 and is raised to 1.
    const std::uint64_t minutes = (drift_ms + 30000) / 60000;
    return minutes == 0 ? 1 : minutes;
}

std::string percent_text(double fraction, std::string_view language) {
    // A share outside 0 to 1 is pulled to the nearer end, so 1.2 shows as 100. Rounding to nearest
    // means that 0.996 shows as 100 too.
    const long whole = std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0);
    return std::to_string(whole) + (language == "sl" ? "\u00a0%" : "%");
}

std::string size_text(std::uint64_t bytes, std::string_view language) {
    static constexpr const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Steps are of 1000, not 1024, and stop at TB, the last unit; larger sizes just get more
    // digits.
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char number[32];
    // Whole bytes, one decimal above; written without the C locale's say in the separator.
    if (unit == 0) std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(bytes));
    else {
        // Rounding to whole tenths first lets both digits be printed as integers: 3460000000 bytes
        // is 3.46 GB, 35 tenths, so "3.5" or "3,5". Even the largest 64-bit size fits a 32-bit
        // long here.
        const long tenths = std::lround(value * 10.0);
        std::snprintf(number, sizeof number, "%ld%c%ld", tenths / 10, decimal_comma(language) ? ',' : '.', tenths % 10);
    }
    return std::string(number) + "\u00a0" + units[unit];
}

TrayLook look_of(const Facts& facts) {
    // The first match wins, so the order is the priority. Offline with a low disk shows only
    // Offline here, while the tooltip has a line for each. An Unknown connection falls through to
    // the later tests.
    if (facts.connection == Connection::Offline) return TrayLook::Offline;
    if (drifting(facts) || low_disk(facts)) return TrayLook::Warning;
    if (!facts.activities.empty()) return TrayLook::Busy;
    if (!facts.updates.empty() || facts.self_update) return TrayLook::Update;
    return TrayLook::Plain;
}

std::string tooltip_of(const Facts& facts, std::string_view language) {
    std::vector<std::string> lines;
    if (facts.connection == Connection::Offline) lines.push_back(catalogue_text(language, "tray.tip.offline"));
    if (drifting(facts))
        lines.push_back(
            catalogue_text(language, "tray.tip.drift", {{"minutes", std::to_string(drift_minutes(*facts.drift_ms))}}));
    if (low_disk(facts))
        lines.push_back(catalogue_text(language, "tray.tip.lowDisk", {{"disk", facts.disk->mount_point}}));
    for (const Activity& activity : facts.activities) lines.push_back(activity_line(activity, language));
    for (const Waiting& update : facts.updates)
        if (!under_way(facts, update))
            lines.push_back(
                catalogue_text(language, "tray.tip.update", {{"name", update.name}, {"version", update.version}}));
    if (facts.self_update)
        lines.push_back(
            catalogue_text(language, "tray.tip.update", {{"name", "Quorvel"}, {"version", *facts.self_update}}));
    // No lines already rules out an offline connection, a drifting clock and a low disk, so the
    // test below only needs to ask whether each is known.
    if (lines.empty()) {
        // Fine only when each of the three is known to be fine; until then the tray says it is looking.
        const bool known = facts.connection == Connection::Online && facts.drift_ms && facts.disk;
        lines.push_back(catalogue_text(language, known ? "tray.tip.allWell" : "tray.tip.checking"));
    }
    std::string text = "Quorvel";
    for (const std::string& line : lines) text += "\n" + line;
    return text;
}

std::vector<TrayMenuItem> menu_of(const Facts& facts, std::string_view language) {
    std::vector<TrayMenuItem> menu{{"open", catalogue_text(language, "tray.open")},
                                   {std::string(check_item), catalogue_text(language, "tray.check")}};
    // The prefix and the application's id together make the item id, so an application with id
    // "notes" gets "update:notes" and cannot collide with the fixed ids.
    for (const Waiting& update : facts.updates)
        if (!under_way(facts, update))
            menu.push_back({std::string(update_item_prefix) + update.id,
                            catalogue_text(language, update.installed ? "tray.updateApp" : "tray.installApp",
                                           {{"name", update.name}, {"version", update.version}})});
    // Activities filter only the applications' updates above; this item depends on self_update
    // alone.
    if (facts.self_update)
        menu.push_back({std::string(self_update_item),
                        catalogue_text(language, "tray.updateSelf", {{"version", *facts.self_update}})});
    menu.push_back({"", ""});
    menu.push_back({"quit", catalogue_text(language, "tray.quit")});
    return menu;
}

TrayTexts view_of(const Facts& facts, std::string_view language) {
    return {.menu = menu_of(facts, language), .tooltip = tooltip_of(facts, language), .look = look_of(facts)};
}

}  // namespace quorvel::tray_status
