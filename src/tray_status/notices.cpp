/*
 * Decides which notifications are due and with what text, and loads and saves the memory behind
 * those that must not repeat. The deciding functions compare a new fact with what was seen or told
 * before, update that memory in place and return a notification, or nothing when there is no news.
 * They neither show a notification nor look at the enabled switch, and they don't write the file.
 * A caller that gets a notification from new_version or window_closed therefore has to call
 * write_memory for it to hold across restarts.
 */
#include "tray_status/notices.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "nav_badges/nav_badges.h"
#include "platform/replace_file.h"

namespace quorvel::tray_status {
namespace {

using install_flow::Kind;
using install_flow::State;

// Many versions of two applications and the program fit in a few kilobytes; a larger file is
// not one this program wrote.
constexpr std::size_t memory_max_bytes = 64 * 1024;

// Fills Notification by position. confirm stays empty unless the caller names an application, and
// the last field is left empty here.
Notification notice(std::string kind, std::string title, std::string body, std::string page,
                    std::optional<std::string> confirm = std::nullopt) {
    return {std::move(kind), std::move(title), std::move(body), std::move(page), std::move(confirm), {}};
}

// Covers both ends of an installer run. updated is optional, and an unknown value is not equal to
// true, so it is told as "not updated" or "not installed" rather than as a success. The version in
// the success title is the installed one, else the intended one, else empty.
std::optional<Notification> installer_ended(const install_flow::OperationRecord& r, std::string_view language) {
    const std::string version = r.installed_version.value_or(r.to_version.value_or(""));
    if (r.updated == true) {
        const bool update = r.kind == Kind::Update;
        return notice("installer-ended",
                      catalogue_text(language, update ? "notice.updated.title" : "notice.installed.title",
                                     {{"name", r.name}, {"version", version}}),
                      catalogue_text(language, "notice.updated.body"), "/apps");
    }
    // An installed version means that the application is there but without the update, so the
    // title names the version it has. Without one, nothing was installed.
    const std::string title =
        r.installed_version
            ? catalogue_text(language, "notice.notUpdated.title", {{"name", r.name}, {"version", *r.installed_version}})
            : catalogue_text(language, "notice.notInstalled.title", {{"name", r.name}});
    return notice("installer-ended", title, catalogue_text(language, "notice.notUpdated.body"), "/apps");
}

}  // namespace

// Each early return gives back the defaults, so a damaged file never stops the program. Fields are
// checked one by one: a wrong "enabled" leaves "closeTold" and "told" usable.
NoticeMemory read_memory(const std::filesystem::path& folder) {
    NoticeMemory memory;
    std::ifstream in(folder / memory_file_name, std::ios::binary);
    if (!in) return memory;
    // One byte more than the limit is asked for, so that a file that is too large shows without
    // asking for its size: from 70,000 bytes 65,537 are read, which is over 65,536, and the file
    // is ignored.
    std::string text(memory_max_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than the buffer sets eof and fail but not bad, so the normal short read
    // passes this test.
    if (in.bad() || text.size() > memory_max_bytes) return memory;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the defaults.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return memory;
    if (auto enabled = json.find("enabled"); enabled != json.end() && enabled->is_boolean()) memory.enabled = *enabled;
    if (auto told = json.find("closeTold"); told != json.end() && told->is_boolean()) memory.close_told = *told;
    if (auto told = json.find("told"); told != json.end() && told->is_object())
        for (const auto& [id, version] : told->items())
            if (version.is_string()) memory.told[id] = version.get<std::string>();
    return memory;
}

// Writes the whole memory each time, so the caller must pass all of it and not just the part that
// changed.
std::expected<void, std::string> write_memory(const std::filesystem::path& folder, const NoticeMemory& memory) {
    const nlohmann::json json{{"enabled", memory.enabled}, {"told", memory.told}, {"closeTold", memory.close_told}};
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);  // the program's own folder; a failure shows below
    return platform::replace_file_with(folder / memory_file_name, json.dump());
}

// Compares for equality, not for newer: with 1.2 remembered, 1.3 is told and remembered, and a
// second 1.3 gives nothing. One version is kept per id, so a return to 1.2 would be told again.
// The memory changes before the notification is returned.
std::optional<Notification> new_version(NoticeMemory& memory, const Waiting& update, std::string_view language) {
    auto told = memory.told.find(update.id);
    if (told != memory.told.end() && told->second == update.version) return std::nullopt;
    memory.told[update.id] = update.version;
    // The program's own update leads to the start page and has no confirm id, while an
    // application's carries its id there.
    if (update.id == self_id)
        return notice("new-version", catalogue_text(language, "notice.selfUpdate.title", {{"version", update.version}}),
                      catalogue_text(language, "notice.selfUpdate.body"), "/start");
    return notice(
        "new-version",
        catalogue_text(language, "notice.newVersion.title", {{"name", update.name}, {"version", update.version}}),
        catalogue_text(language, "notice.newVersion.body", {{"name", update.name}}), "/apps", update.id);
}

// before is the state the caller last saw for this operation. A record that repeats its state
// gives nothing, so repeated events don't repeat the notification.
std::optional<Notification> operation_moved(State before, const install_flow::OperationRecord& record,
                                            std::string_view language) {
    if (record.state == before) return std::nullopt;
    const std::vector<std::pair<std::string_view, std::string>> name{{"name", record.name}};
    switch (record.state) {
        case State::Verifying:
            // Reaching Verifying means a finished download only when the operation was downloading
            // just before.
            if (before != State::Downloading) return std::nullopt;
            return notice("downloaded", catalogue_text(language, "notice.downloaded.title", name),
                          catalogue_text(language, "notice.downloaded.body", name), "/apps");
        case State::Failed: {
            // The state before the failure comes first, then the kind: an update that fails while
            // downloading is a failed download, but one that fails while verifying is a failed
            // update.
            const char* title = before == State::Downloading  ? "notice.downloadFailed.title"
                                : record.kind == Kind::Update ? "notice.updateFailed.title"
                                                              : "notice.installFailed.title";
            return notice("failed", catalogue_text(language, title, name),
                          catalogue_text(language, "notice.downloadFailed.body"), "/apps");
        }
        case State::Done:
            if (before != State::InstallerRunning) return std::nullopt;
            return installer_ended(record, language);
        default: return std::nullopt;
    }
}

// Returns at most one notification for each call. The flags in seen are set when a problem is
// told, so a problem that lasts stays quiet over many readings. An absent reading counts as no
// problem in the two tests below, which is why ending a problem needs its own check that there is
// a reading.
std::optional<Notification> problems_began(Problems& seen, const Facts& facts, std::string_view language) {
    const bool drifting = facts.drift_ms && *facts.drift_ms > nav_badges::clock_drift_limit_ms;
    const bool low_disk = facts.disk && facts.disk->is_low;
    std::optional<Notification> told;
    // A clock that is wrong matters more than a disk that is filling up: when both begin at once,
    // the clock is told now and the disk, still low, at its next reading.
    if (drifting && !seen.drifting) {
        told = notice("clock-drift",
                      catalogue_text(language, "notice.drift.title",
                                     {{"minutes", std::to_string(drift_minutes(*facts.drift_ms))}}),
                      catalogue_text(language, "notice.drift.body"), "/start");
        seen.drifting = true;
    } else if (low_disk && !seen.low_disk) {
        told = notice("low-disk", catalogue_text(language, "notice.lowDisk.title", {{"disk", facts.disk->mount_point}}),
                      catalogue_text(language, "notice.lowDisk.body",
                                     {{"free", size_text(facts.disk->available_bytes, language)}}),
                      "/start");
        seen.low_disk = true;
    }
    // Only a reading that says fine ends a problem; an unknown reading leaves it as it was.
    if (facts.drift_ms && !drifting) seen.drifting = false;
    // Low, unknown, low is thus told once, while low, fine, low is told twice.
    if (facts.disk && !low_disk) seen.low_disk = false;
    return told;
}

// The flag is set here, before anything is shown, and the caller has to save it.
std::optional<Notification> window_closed(NoticeMemory& memory, std::string_view language) {
    if (memory.close_told) return std::nullopt;
    memory.close_told = true;
    return notice("keeps-running", catalogue_text(language, "notice.keepsRunning.title"),
                  catalogue_text(language, "notice.keepsRunning.body"), "/start");
}

// Waiting updates come before unanswered checks: when one application has an update and another
// gave no answer, the owner hears of the update. all_answered matters only when nothing waits.
Notification check_result(const Facts& facts, bool all_answered, std::string_view language) {
    if (!facts.updates.empty() || facts.self_update) {
        std::string body;
        // The line break goes in front of each entry but the first, so the body has no empty line
        // at either end.
        for (const Waiting& update : facts.updates)
            body += (body.empty() ? "" : "\n") +
                    catalogue_text(language, "tray.tip.update", {{"name", update.name}, {"version", update.version}});
        if (facts.self_update)
            body += (body.empty() ? "" : "\n") +
                    catalogue_text(language, "tray.tip.update", {{"name", "Quorvel"}, {"version", *facts.self_update}});
        std::optional<std::string> confirm;
        // The confirm id names a single application, so two or more leave it empty. The program's
        // own update does not count: one application plus the program still confirms that
        // application and leads to the apps page.
        if (facts.updates.size() == 1) confirm = facts.updates.front().id;
        return notice("check-result", catalogue_text(language, "notice.check.waiting.title"), body,
                      facts.updates.empty() ? "/start" : "/apps", confirm);
    }
    if (!all_answered)
        return notice("check-result", catalogue_text(language, "notice.check.failed.title"),
                      catalogue_text(language, "notice.check.failed.body"), "/apps");
    return notice("check-result", catalogue_text(language, "notice.check.upToDate.title"),
                  catalogue_text(language, "notice.check.upToDate.body"), "/apps");
}

}  // namespace quorvel::tray_status
