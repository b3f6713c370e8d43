/*
 * Keeps one store of facts per application handle and makes the tray, the apps badge and the
 * notifications follow it. start creates the store and listens for events; each handler reads its
 * payload, then changes the facts through update, which holds the mutex, refreshes the tray and
 * the badge, and lets the change tell what is new. The background check and the check asked for
 * from the tray bring their results in through apps_checked. Until start has run there is no
 * store, and changes are dropped.
 */
#include "tray_status/tray_status.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "install_flow/install_flow.h"
#include "nav_badges/nav_badges.h"
#include "tray_status/notices.h"
#include "tray_status/tray_view.h"
#include "update_checker/update_checker.h"

namespace quorvel::tray_status {
namespace {

using install_flow::State;

// The mutex guards all the other members. Handlers, checks and settings calls may come from
// different threads, so after start nothing here is read or changed without it.
struct TrayStore {
    explicit TrayStore(std::string code) : language(std::move(code)) {}

    std::mutex mutex;
    std::string language;
    Facts facts;
    NoticeMemory memory;
    Problems problems;
    std::map<std::string, State, std::less<>> states;                                 // each operation's last state
    // Compared with the start of a check, to see whether its result for an application is out of
    // date.
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> moved;  // and when
    // The texts the tray has now. They are compared with new ones so that the tray is set only on
    // a real change.
    std::optional<TrayTexts> shown;
};

// Gives null when start has not set up the store, so callers have to test it.
TrayStore* store_of(AppHandle& app) { return app.states().try_get<TrayStore>(); }

// Goes back from a name to its state by asking state_name for each one. A new State has to join
// this list, or record_of drops the events that carry it.
std::optional<State> state_named(std::string_view name) {
    for (State s : {State::Idle, State::Confirming, State::Downloading, State::Verifying, State::InstallerRunning,
                    State::Done, State::Failed, State::Cancelled})
        if (install_flow::state_name(s) == name) return s;
    return std::nullopt;
}

std::optional<std::string> text_or_none(const Payload& payload, const char* key) {
    auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Rebuilds a record from an event. Id and state are required; the rest has a fallback: a kind
// other than "update" counts as an install, and a missing name becomes the id. updated stays empty
// unless the event holds a boolean, so "unknown" remains distinct from "no".
std::optional<install_flow::OperationRecord> record_of(const Payload& p) {
    auto state = state_named(text_or_none(p, "state").value_or(""));
    auto id = text_or_none(p, "id");
    if (!state || !id) return std::nullopt;
    install_flow::OperationRecord r;
    r.id = *id;
    r.state = *state;
    r.kind = text_or_none(p, "kind") == "update" ? install_flow::Kind::Update : install_flow::Kind::Install;
    r.name = text_or_none(p, "name").value_or(*id);
    r.to_version = text_or_none(p, "toVersion");
    r.installed_version = text_or_none(p, "installedVersion");
    if (auto updated = p.find("updated"); updated != p.end() && updated->is_boolean()) r.updated = updated->get<bool>();
    return r;
}

// A failed save is only logged. The memory in the store still holds, so nothing is repeated in
// this run, but it may be after a restart.
void save_memory(AppHandle& app, const NoticeMemory& memory) {
    auto folder = app.app_local_data_dir();
    auto saved = folder ? write_memory(*folder, memory) : std::unexpected(folder.error());
    if (!saved) app_log::write(LogLevel::Warn, "Notifications: what was told could not be kept: " + saved.error());
}

// With the store's mutex held: the apps badge follows the waiting updates.
void follow_badge(AppHandle& app, const TrayStore& store) {
    auto* waiting = app.states().try_get<nav_badges::UpdatesWaiting>();
    // Most changes leave the number of updates as it was, and then no badge event is sent.
    if (!waiting || waiting->read() == store.facts.updates.size()) return;
    // The new number is stored before the event is started, so that whoever reads it from then on
    // finds the current one.
    waiting->replace(store.facts.updates.size());
    nav_badges::spawn_emit_nav_badges(app, "apps");
}

// With the store's mutex held: the tray follows the facts when what it shows would change.
void show(AppHandle& app, TrayStore& store) {
    follow_badge(app, store);
    TrayTexts texts = view_of(store.facts, store.language);
    if (store.shown == texts) return;
    store.shown = texts;
    app.set_tray_texts(texts);
}

// Called with the store's mutex held. asked marks an answer the owner requested, which is shown
// even when notifications are off.
void tell(AppHandle& app, const TrayStore& store, const std::optional<Notification>& notification, bool asked = false) {
    if (!notification) return;
    // A notification held back here is not kept for later: for a new version the memory already
    // says told, so turning notifications on again does not bring it back.
    if (!store.memory.enabled && !asked) {
        app_log::write(LogLevel::Info, "Notification not shown (turned off): " + notification->kind);
        return;
    }
    app_log::write(LogLevel::Info,
                   "Notification: " + notification->kind + " \"" + app_log::clip(notification->title, 120) + '"');
    // The button's label is added to a copy at this point, so it follows the language set at the
    // moment of showing.
    Notification shown = *notification;
    shown.action = catalogue_text(store.language, "tray.open");
    app.notify(shown);
}

// Runs the change on the store's facts under its mutex, then shows the tray and tells what began.
template <class Change>
void update(AppHandle& app, Change change) {
    TrayStore* store = store_of(app);
    if (!store) return;
    // The lock is held through the change, the tray and the notification. std::mutex is not
    // recursive, so a change must not call update or another function that locks the store; it
    // would wait for itself.
    std::lock_guard lock(store->mutex);
    change(*store);
    show(app, *store);
}

void on_connection(AppHandle& app, const Payload& p) {
    update(app, [&](TrayStore& store) {
        const auto state = text_or_none(p, "state");
        // A missing or unfamiliar state counts as Unknown.
        store.facts.connection = state == "online"    ? Connection::Online
                                 : state == "offline" ? Connection::Offline
                                                      : Connection::Unknown;
        auto drift = p.find("driftMs");
        // The sign is checked before the conversion, since a negative number would turn into a
        // huge unsigned one. Without a usable drift, an online event clears the old reading, while
        // any other state keeps it.
        if (drift != p.end() && drift->is_number_integer() && *drift >= 0)
            store.facts.drift_ms = drift->get<std::uint64_t>();
        else if (state == "online") store.facts.drift_ms.reset();
        tell(app, store, problems_began(store.problems, store.facts, store.language));
    });
}

// Missing fields get plain defaults. An event without "isLow" therefore counts as a reading that
// says fine, and it ends a low-disk problem.
void on_disk(AppHandle& app, const Payload& p) {
    update(app, [&](TrayStore& store) {
        DiskFacts disk;
        disk.mount_point = text_or_none(p, "mountPoint").value_or("");
        disk.available_bytes = p.value("availableBytes", std::uint64_t{0});
        disk.is_low = p.value("isLow", false);
        store.facts.disk = disk;
        tell(app, store, problems_began(store.problems, store.facts, store.language));
    });
}

void on_self_update(AppHandle& app, const Payload& p) {
    auto version = text_or_none(p, "version");
    if (!version) return;
    update(app, [&](TrayStore& store) {
        // Set even when this version was told before, because the tray shows the waiting update
        // however often the event comes.
        store.facts.self_update = version;
        if (auto told = new_version(store.memory, {std::string(self_id), "Quorvel", *version}, store.language)) {
            save_memory(app, store.memory);
            tell(app, store, told);
        }
    });
}

void on_operation(AppHandle& app, const Payload& p) {
    auto record = record_of(p);
    if (!record) return;
    update(app, [&](TrayStore& store) {
        // An operation not seen before counts as Idle. Its first event can thus tell a failure,
        // but not a finished download or installer, which need the step before them.
        const State before = store.states.contains(record->id) ? store.states[record->id] : State::Idle;
        store.states[record->id] = record->state;
        store.moved[record->id] = std::chrono::steady_clock::now();
        // The old entry is removed first and a new one added only while the operation runs, so
        // there is at most one per id, and a cancelled one disappears. The new entry starts
        // without a fraction until progress arrives.
        std::erase_if(store.facts.activities, [&](const Activity& a) { return a.id == record->id; });
        if (install_flow::is_running(record->state)) {
            // A running state other than the first two is shown as the installer step.
            const auto step = record->state == State::Downloading ? Activity::Step::Downloading
                              : record->state == State::Verifying ? Activity::Step::Verifying
                                                                  : Activity::Step::InstallerRunning;
            store.facts.activities.push_back({record->id, record->name, step, std::nullopt});
        }
        // An installer that put the new version in place leaves nothing waiting for that app.
        if (record->state == State::Done && record->updated == true)
            std::erase_if(store.facts.updates, [&](const Waiting& w) { return w.id == record->id; });
        tell(app, store, operation_moved(before, *record, store.language));
    });
}

void on_progress(AppHandle& app, const Payload& p) {
    auto id = text_or_none(p, "id");
    auto total = p.find("totalBytes");
    // The total must be a positive number, as it is the divisor below: 50 of 200 bytes gives 0.25,
    // and an unknown total of 0 leaves the entry as it was.
    if (!id || total == p.end() || !total->is_number() || total->get<double>() <= 0) return;
    const double fraction = p.value("receivedBytes", 0.0) / total->get<double>();
    update(app, [&](TrayStore& store) {
        // Progress that arrives after the download step has ended matches no entry and changes
        // nothing.
        for (Activity& a : store.facts.activities)
            if (a.id == *id && a.step == Activity::Step::Downloading) a.fraction = fraction;
    });
}

}  // namespace

// When the store cannot be added, start leaves before it registers the listeners, so they are not
// registered without a new store. They hold app by reference, so it has to outlive them.
void start(AppHandle& app, std::string_view language) {
    if (!app.states().manage<TrayStore>(std::string(language))) return;
    app.states().manage<nav_badges::UpdatesWaiting>();
    TrayStore& store = *store_of(app);
    // Read before the listeners are registered, so that the first event already meets what was
    // told in earlier runs. Without a folder the defaults stay.
    if (auto folder = app.app_local_data_dir()) store.memory = read_memory(*folder);
    // The tray is built with these texts (src/app/tray.h); later changes are compared with them.
    store.shown = view_of(store.facts, store.language);
    app.events().listen("connection-status", [&app](const Payload& p) { on_connection(app, p); });
    app.events().listen("disk-space", [&app](const Payload& p) { on_disk(app, p); });
    app.events().listen("update-available", [&app](const Payload& p) { on_self_update(app, p); });
    app.events().listen(std::string(install_flow::install_state_event),
                        [&app](const Payload& p) { on_operation(app, p); });
    app.events().listen(std::string(apps_manager::download_progress_event),
                        [&app](const Payload& p) { on_progress(app, p); });
}

void set_language(AppHandle& app, std::string_view code) {
    // Only the code changes here; update then builds the texts anew, and the tray is set if they
    // differ.
    update(app, [&](TrayStore& store) { store.language = code; });
}

// Merges the result of a check into the facts. began must be taken before the check starts, as it
// decides which answers are still good.
void apps_checked(AppHandle& app, const std::vector<apps_manager::AppCard>& cards,
                  std::chrono::steady_clock::time_point began) {
    update(app, [&](TrayStore& store) {
        // An application whose operation moved after the check began may have been read in its old
        // state. If a check starts at 10:00 and the update is put in place at 10:01, a card that
        // still offers it is skipped.
        auto stale = [&](const std::string& id) {
            auto moved = store.moved.find(id);
            return moved != store.moved.end() && moved->second > began;
        };
        // The list is rebuilt from the cards, so an update that no longer waits goes away. Stale
        // applications keep what the events have left for them.
        std::erase_if(store.facts.updates, [&](const Waiting& w) { return !stale(w.id); });
        bool remembered = false;
        for (const apps_manager::AppCard& card : cards) {
            if (stale(card.id)) continue;
            const auto& status = card.status;
            if (!status.update_available || !status.latest_version) continue;
            Waiting waiting{card.id, card.name, *status.latest_version, status.installed};
            // Added before asking whether it was told, since an update keeps waiting in the tray
            // after its one notification.
            store.facts.updates.push_back(waiting);
            if (auto told = new_version(store.memory, waiting, store.language)) {
                remembered = true;
                tell(app, store, told);
            }
        }
        // Saved once after the loop, however many versions were new.
        if (remembered) save_memory(app, store.memory);
    });
}

void start_background_checks(AppHandle& app) {
    if (!store_of(app)) return;
    const std::chrono::seconds interval = app.config().apps_check_interval;
    // The first check waits five minutes at most: an interval of an hour gives 300 seconds, one of
    // 60 seconds gives 60.
    const std::chrono::seconds first = std::min(interval, std::chrono::seconds(300));
    app.runtime().spawn_long([&app, interval, first](std::stop_token stop) {
        if (!Runtime::sleep_for(stop, first)) return;
        do {
            const auto began = std::chrono::steady_clock::now();
            auto cards = apps_manager::get_apps_with_status(app.config(), stop);
            // A check cut short by the stop may hold incomplete cards, which must not replace the
            // list.
            if (stop.stop_requested()) return;
            app_log::write(LogLevel::Info, "Tray: apps checked in the background");
            apps_checked(app, cards, began);
        } while (Runtime::sleep_for(stop, interval));
    });
}

// The program's own update is requested separately from the applications. Their check runs as a
// network task, so the caller does not wait for it.
void check_now(AppHandle& app) {
    app_log::write(LogLevel::Info, "Tray: checking for updates");
    update_checker::request_update_check(app, "tray");
    app.runtime().spawn_network([&app] {
        const auto began = std::chrono::steady_clock::now();
        std::vector<apps_manager::AppCard> cards =
            apps_manager::get_apps_with_status(app.config(), app.runtime().stop_token());
        apps_checked(app, cards, began);
        // An application that is not installed may lack a latest version without counting as
        // unanswered.
        const bool all_answered = std::ranges::all_of(
            cards, [](const apps_manager::AppCard& c) { return !c.status.installed || c.status.latest_version; });
        // A second update, because apps_checked has locked and released the mutex by itself.
        // Passing true shows the result even with notifications off, since the owner asked for it.
        update(app, [&](TrayStore& store) {
            tell(app, store, check_result(store.facts, all_answered, store.language), true);
        });
    });
}

void window_closed(AppHandle& app) {
    update(app, [&](TrayStore& store) {
        // Calls the overload from notices.h that takes the memory, not this function again.
        if (auto told = tray_status::window_closed(store.memory, store.language)) {
            save_memory(app, store.memory);
            tell(app, store, told);
        }
    });
}

// Without a store the answer is true, the same as the default of NoticeMemory.
bool notifications_enabled(AppHandle& app) {
    TrayStore* store = store_of(app);
    if (!store) return true;
    std::lock_guard lock(store->mutex);
    return store->memory.enabled;
}

std::expected<void, std::string> set_notifications_enabled(AppHandle& app, bool enabled) {
    TrayStore* store = store_of(app);
    if (!store) return std::unexpected(std::string("the tray is not set up"));
    std::lock_guard lock(store->mutex);
    // The change is made on a copy and taken over only once the file is written, so a failed write
    // leaves the setting as it was and returns the error. The lock is held throughout, so nothing
    // told in the meantime is lost when the copy replaces the memory.
    NoticeMemory changed = store->memory;
    changed.enabled = enabled;
    auto folder = app.app_local_data_dir();
    if (!folder) return std::unexpected(folder.error());
    if (auto written = write_memory(*folder, changed); !written) return written;
    store->memory = changed;
    app_log::write(LogLevel::Info, std::string("Notifications turned ") + (enabled ? "on" : "off"));
    return {};
}

}  // namespace quorvel::tray_status
