#pragma once
// What the tray shows from what the program last learnt: the icon's look, the tooltip in words and
// the menu, in the interface language. Plain facts in, texts out; the store that gathers the
// facts is tray_status.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/shell_events.h"

namespace quorvel::tray_status {

enum class Connection { Unknown, Online, Offline };

// An application whose newer release the last check found.
struct Waiting {
    std::string id;
    std::string name;
    std::string version;
    bool installed = true;  // false: offered as an install

    bool operator==(const Waiting&) const = default;
};

// An install or update under way: downloading (with its share once the size is known), being
// checked, or its installer running.
struct Activity {
    enum class Step { Downloading, Verifying, InstallerRunning };
    std::string id;
    std::string name;
    Step step = Step::Downloading;
    std::optional<double> fraction;

    bool operator==(const Activity&) const = default;
};

struct DiskFacts {
    std::string mount_point;
    std::uint64_t available_bytes = 0;
    bool is_low = false;

    bool operator==(const DiskFacts&) const = default;
};

struct Facts {
    Connection connection = Connection::Unknown;
    std::optional<std::uint64_t> drift_ms;
    std::optional<DiskFacts> disk;
    std::vector<Waiting> updates;
    std::optional<std::string> self_update;  // the program's own newer version
    std::vector<Activity> activities;

    bool operator==(const Facts&) const = default;
};

// Menu item ids beside "open" and "quit".
inline constexpr std::string_view check_item = "check";
inline constexpr std::string_view self_update_item = "self-update";
inline constexpr std::string_view update_item_prefix = "update:";

// What needs the owner first: no connection, then a clock or disk problem, then work under way,
// then a waiting update.
TrayLook look_of(const Facts& facts);

// "Quorvel" and one line per thing worth knowing; "everything is in order" only when the
// connection, the clock and the disk are all known to be fine.
std::string tooltip_of(const Facts& facts, std::string_view language);

// Open, Check for updates, one item per waiting update, Quit.
std::vector<TrayMenuItem> menu_of(const Facts& facts, std::string_view language);

TrayTexts view_of(const Facts& facts, std::string_view language);

// Whole minutes of a clock difference, rounded to the nearest (at least 1).
std::uint64_t drift_minutes(std::uint64_t drift_ms);
// "45%", "45 %" as the language writes a share.
std::string percent_text(double fraction, std::string_view language);
// "3.5 GB", "3,5 GB" as the language writes a size.
std::string size_text(std::uint64_t bytes, std::string_view language);

// The catalogue's text for the key with each {name} replaced by its value.
std::string catalogue_text(std::string_view language, std::string_view key,
                           const std::vector<std::pair<std::string_view, std::string>>& values = {});

}  // namespace quorvel::tray_status
