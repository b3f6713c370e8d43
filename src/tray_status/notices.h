#pragma once
// Which notifications the owner gets, and the small memory that keeps them from repeating: a new
// version once per version (across restarts), the first close of the window once ever, a clock or
// disk problem once each time it begins. Whether notifications are on is kept in the same file.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "contract/shell_events.h"
#include "install_flow/install_flow.h"
#include "tray_status/tray_view.h"

namespace quorvel::tray_status {

// Kept in the local data folder as JSON: {"enabled": bool, "told": {id: version}, "closeTold": bool}.
struct NoticeMemory {
    bool enabled = true;
    std::map<std::string, std::string, std::less<>> told;  // application id (or "quorvel") -> version
    bool close_told = false;

    bool operator==(const NoticeMemory&) const = default;
};

inline constexpr std::string_view memory_file_name = "notifications.json";
inline constexpr std::string_view self_id = "quorvel";

// Defaults for a missing, unreadable or malformed file: notifications on, nothing told yet.
NoticeMemory read_memory(const std::filesystem::path& folder);
std::expected<void, std::string> write_memory(const std::filesystem::path& folder, const NoticeMemory& memory);

// The problems that are told once each time they begin; what was last seen.
struct Problems {
    bool drifting = false;
    bool low_disk = false;
};

// A new version of an application (or of the program, id self_id): told unless this version was.
std::optional<Notification> new_version(NoticeMemory& memory, const Waiting& update, std::string_view language);
// An operation's record as it moves: the download ended (the installer is next), failed, or the
// installer ended with or without the new version. Nothing for the other moves.
std::optional<Notification> operation_moved(install_flow::State before, const install_flow::OperationRecord& record,
                                            std::string_view language);
// The clock or the disk went from fine to a problem.
std::optional<Notification> problems_began(Problems& seen, const Facts& facts, std::string_view language);
// The first time the window is closed to the tray.
std::optional<Notification> window_closed(NoticeMemory& memory, std::string_view language);
// The answer to the tray's "Check for updates": what waits, all up to date, or no answer.
Notification check_result(const Facts& facts, bool all_answered, std::string_view language);

}  // namespace quorvel::tray_status
