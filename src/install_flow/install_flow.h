#pragma once
// Installing or updating an application as one operation the owner can follow: asked, downloaded,
// checked, started, watched until its installer ends. One operation per application at a time;
// every move follows transitions.h and is announced to the page as "install-state".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/payload.h"
#include "install_flow/transitions.h"

namespace quorvel {
class AppHandle;
}

namespace quorvel::install_flow {

enum class Kind { Install, Update };

// What the page knows of one application's operation.
struct OperationRecord {
    std::string id;
    Kind kind = Kind::Install;
    State state = State::Idle;
    std::string name;
    std::optional<std::string> from_version;       // as the card showed it before
    std::optional<std::string> to_version;         // the release being installed
    std::optional<std::string> installed_version;  // read again when the installer has ended
    std::optional<bool> updated;                   // whether that end changed what is installed
    std::optional<std::string> error;              // the command's text when failed or cancelled
    bool kept = false;                             // a cut-off download's part stays for the next attempt
};

// {"id", "kind", "state", "name", "fromVersion", "toVersion", "installedVersion", "updated",
// "error", "kept"}, every key present.
Payload to_json(const OperationRecord& record);
Payload to_json(const std::vector<OperationRecord>& records);

// What the owner is asked before an install or update.
struct Plan {
    std::string id;
    Kind kind = Kind::Install;
    std::string name;
    std::optional<std::string> from_version;
    std::optional<std::string> to_version;
    std::optional<std::uint64_t> size_bytes;
};

// {"id", "kind", "name", "fromVersion", "toVersion", "sizeBytes"}.
Payload to_json(const Plan& plan);

inline constexpr std::string_view install_state_event = "install-state";
inline constexpr std::string_view quit_requested_event = "quit-requested";

// The refusal while an operation of the application runs.
std::string busy_text(std::string_view name);

// "confirming" with the plan: the installed and the latest version, and the installer's size when
// its server says it quickly. Only an unknown id or a running operation fails it.
std::expected<Plan, std::string> prepare(AppHandle& app, std::string_view id);
// Downloads, checks and starts the installer, following the machine; returns once the installer
// has started (its end is heard later) or with the step's own error text.
std::expected<void, std::string> run(AppHandle& app, std::string_view id, Kind kind);
// A question goes back to idle; a download stops (its part kept as when quitting) and the
// running install or update then fails with the download's cancelled text.
std::expected<void, std::string> cancel(AppHandle& app, std::string_view id);

// Every application's operation that is not idle, in catalogue order.
std::vector<OperationRecord> operations(AppHandle& app);
// Those that are downloading, verifying or whose installer runs.
std::vector<OperationRecord> running(AppHandle& app);
// Stops every download, keeping its part; for quitting.
void stop_downloads(AppHandle& app);

}  // namespace quorvel::install_flow
