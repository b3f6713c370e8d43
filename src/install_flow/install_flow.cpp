#include "install_flow/install_flow.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app_log/app_log.h"
#include "apps_manager/apps_manager.h"
#include "apps_manager/catalogue.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "platform/process.h"

namespace quorvel::install_flow {
namespace {

std::string_view kind_name(Kind kind) { return kind == Kind::Install ? "install" : "update"; }

std::string refusal_text(Refusal refusal, std::string_view name, Event event, State state) {
    const std::string n(name);
    switch (refusal) {
        case Refusal::Busy: return busy_text(name);
        case Refusal::NothingToCancel: return n + " is not being installed or updated: there is nothing to cancel.";
        case Refusal::CannotCancelNow:
            return n + " can no longer be cancelled: its installer is being checked or has started.";
        case Refusal::OutOfOrder: break;
    }
    return n + ": event " + std::to_string(static_cast<int>(event)) + " cannot happen while " +
           std::string(state_name(state));
}

// The descriptor's label, else its number: what the log names a build by.
std::string build_text(const apps_manager::Installed& installed) {
    if (installed.version_label) return app_log::clip(*installed.version_label);
    if (installed.version_number) return app_log::clip(*installed.version_number);
    return installed.installed ? "an unknown version" : "nothing";
}

// A new operation's record: nothing has happened to it yet.
OperationRecord fresh_record(const apps_manager::AppDef& def, Kind kind, std::optional<std::string> from_version,
                             std::optional<std::string> to_version) {
    OperationRecord record;
    record.id = std::string(def.id);
    record.kind = kind;
    record.name = std::string(def.name);
    record.from_version = std::move(from_version);
    record.to_version = std::move(to_version);
    return record;
}

struct Entry {
    OperationRecord record;
    std::shared_ptr<std::stop_source> stop;  // the running download's own
    apps_manager::Installed before;          // what was installed when it began
    std::shared_ptr<platform::StartedProgram> program;
};

// The operations of the process, one per application. Kept in the shared state so that every
// command, the tray and the installers' watchers see the same ones.
class Operations {
public:
    explicit Operations(std::stop_token runtime_stop) : detach_at_exit_(std::move(runtime_stop), Detach{this}) {}

    // Moves the application's operation by the event, after change() has written the record's
    // new values, and tells the page. Under one lock, so the page hears the moves in their order.
    std::expected<OperationRecord, Refusal> apply(AppHandle& app, const apps_manager::AppDef& def, Event event,
                                                  const std::function<void(Entry&)>& change = {}) {
        std::lock_guard lock(mutex_);
        const std::string id(def.id);
        auto found = entries_.find(id);
        const State current = found == entries_.end() ? State::Idle : found->second.record.state;
        auto moved = next(current, event);
        if (!moved) return std::unexpected(moved.error());
        Entry& entry = entries_[id];
        entry.record.id = id;
        entry.record.name = std::string(def.name);
        if (change) change(entry);
        entry.record.state = *moved;
        OperationRecord record = entry.record;
        if (*moved == State::Idle) entries_.erase(id);
        // Asking a download to stop is no move yet: the page hears "cancelled" once it has stopped.
        if (*moved != current || event != Event::Cancel) app.emit(install_state_event, to_json(record));
        return record;
    }

    std::optional<OperationRecord> find(std::string_view id) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(std::string(id));
        if (found == entries_.end()) return std::nullopt;
        return found->second.record;
    }

    std::vector<OperationRecord> records() {
        std::lock_guard lock(mutex_);
        std::vector<OperationRecord> out;
        for (const apps_manager::AppDef& def : apps_manager::catalogue()) {
            auto found = entries_.find(std::string(def.id));
            if (found != entries_.end()) out.push_back(found->second.record);
        }
        return out;
    }

    void stop_downloads() {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_)
            if (entry.stop) entry.stop->request_stop();
    }

private:
    // The installers' watchers report into the shell, which is going away once the runtime
    // stops: from then on they report nothing, and the installers run on by themselves.
    void detach_all() {
        std::vector<std::shared_ptr<platform::StartedProgram>> programs;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, entry] : entries_)
                if (entry.program) programs.push_back(entry.program);
        }
        for (auto& program : programs) program->detach();
    }
    struct Detach {
        Operations* operations;
        void operator()() const { operations->detach_all(); }
    };

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::stop_callback<Detach> detach_at_exit_;  // last: it may run at once
};

Operations& operations_of(AppHandle& app) {
    app.states().manage<Operations>(app.runtime().stop_token());
    return app.state<Operations>();
}

// The installer has ended: what is installed now, and whether that changed.
void installer_ended(AppHandle& app, const apps_manager::AppDef& def) {
    const apps_manager::Installed now = apps_manager::installed_state(def);
    (void)operations_of(app).apply(app, def, Event::Ended, [&](Entry& entry) {
        entry.record.installed_version = now.version;
        // Compared by the descriptor's own values: two builds can share the card's version.
        const apps_manager::Installed& before = entry.before;
        entry.record.updated = now.installed && (!before.installed || now.version_label != before.version_label ||
                                                 now.version_number != before.version_number);
        entry.program.reset();
        app_log::write(LogLevel::Info, "Apps: " + std::string(def.name) + " installer ended; installed " +
                                           build_text(before) + " -> " + build_text(now));
    });
}

}  // namespace

Payload to_json(const OperationRecord& r) {
    return {
        {"id", r.id},
        {"kind", kind_name(r.kind)},
        {"state", state_name(r.state)},
        {"name", r.name},
        {"fromVersion", or_null(r.from_version)},
        {"toVersion", or_null(r.to_version)},
        {"installedVersion", or_null(r.installed_version)},
        {"updated", or_null(r.updated)},
        {"error", or_null(r.error)},
        {"kept", r.kept},
    };
}

Payload to_json(const std::vector<OperationRecord>& records) {
    Payload list = Payload::array();
    for (const OperationRecord& record : records) list.push_back(to_json(record));
    return list;
}

Payload to_json(const Plan& plan) {
    return {
        {"id", plan.id},
        {"kind", kind_name(plan.kind)},
        {"name", plan.name},
        {"fromVersion", or_null(plan.from_version)},
        {"toVersion", or_null(plan.to_version)},
        {"sizeBytes", or_null(plan.size_bytes)},
    };
}

std::string busy_text(std::string_view name) {
    return std::string(name) + " is already being installed or updated. Wait until it has finished.";
}

std::expected<Plan, std::string> prepare(AppHandle& app, std::string_view id) {
    const apps_manager::AppDef* def = apps_manager::find_app(id);
    if (!def) return std::unexpected("Unknown app id: " + std::string(id));
    Operations& ops = operations_of(app);
    // Refused before any server is asked: the answer is the same whatever they say.
    if (auto current = ops.find(id); current && is_running(current->state))
        return std::unexpected(busy_text(def->name));

    const apps_manager::Installed installed = apps_manager::installed_state(*def);
    Plan plan{std::string(def->id),   installed.installed ? Kind::Update : Kind::Install,
              std::string(def->name), installed.version,
              std::nullopt,           std::nullopt};
    // A manifest or a size that cannot be had leaves that value unknown; the install itself
    // then says what is wrong.
    const std::stop_token stop = app.runtime().stop_token();
    if (auto release = apps_manager::latest_release(app.config(), *def, stop)) {
        plan.to_version = release->version;
        if (release->installer_url)
            plan.size_bytes = apps_manager::installer_size(app.config(), *release->installer_url, stop);
    }
    auto moved = ops.apply(app, *def, Event::Prepare, [&](Entry& entry) {
        entry = Entry{};
        entry.record = fresh_record(*def, plan.kind, plan.from_version, plan.to_version);
    });
    if (!moved) return std::unexpected(refusal_text(moved.error(), def->name, Event::Prepare, State::Idle));
    return plan;
}

std::expected<void, std::string> run(AppHandle& app, std::string_view id, Kind kind) {
    const apps_manager::AppDef* def = apps_manager::find_app(id);
    if (!def) return std::unexpected("Unknown app id: " + std::string(id));
    Operations& ops = operations_of(app);
    const apps_manager::Installed before = apps_manager::installed_state(*def);
    auto own_stop = std::make_shared<std::stop_source>();
    auto started = ops.apply(app, *def, Event::Start, [&](Entry& entry) {
        // A confirmed plan already knows the release; otherwise the download's manifest tells.
        std::optional<std::string> to_version;
        if (entry.record.state == State::Confirming) to_version = entry.record.to_version;
        entry = Entry{};
        entry.record = fresh_record(*def, kind, before.version, to_version);
        entry.stop = own_stop;
        entry.before = before;
    });
    if (!started) return std::unexpected(refusal_text(started.error(), def->name, Event::Start, State::Idle));

    // Stopped by the owner's cancel or by the program quitting, whichever comes first.
    const std::stop_callback quitting(app.runtime().stop_token(), [own_stop] { own_stop->request_stop(); });
    bool kept = false;
    const std::string app_id(def->id);
    auto progress = [&app, &kept, app_id](const apps_manager::DownloadProgress& p) {
        kept = p.kept;
        app.emit(apps_manager::download_progress_event, apps_manager::to_json(app_id, p));
    };
    auto downloaded =
        apps_manager::download_app_installer(app.config(), id, kind == Kind::Update, own_stop->get_token(), progress);
    // A download that completed just as it was cancelled is not started either: the owner
    // was told it would not be.
    if (!downloaded || own_stop->stop_requested()) {
        const std::string error = downloaded ? std::string("request cancelled") : downloaded.error();
        const bool stopped = own_stop->stop_requested();
        (void)ops.apply(app, *def, stopped ? Event::Stopped : Event::Fail, [&](Entry& entry) {
            entry.record.error = error;
            entry.record.kept = kept;
            entry.stop.reset();
        });
        if (stopped)
            app_log::write(LogLevel::Info, "Apps: " + std::string(def->name) + " download cancelled" +
                                               (kept ? "; its part is kept" : ""));
        return std::unexpected(error);
    }
    (void)ops.apply(app, *def, Event::Downloaded, [&](Entry& entry) {
        entry.record.to_version = downloaded->version;
        entry.stop.reset();
    });

    auto program = apps_manager::start_app_installer(app.config(), downloaded->path);
    if (!program) {
        (void)ops.apply(app, *def, Event::Fail, [&](Entry& entry) { entry.record.error = program.error(); });
        return std::unexpected(program.error());
    }
    (void)ops.apply(app, *def, Event::Started, [&](Entry& entry) { entry.program = *program; });
    app_log::write(LogLevel::Info, "Apps: " + std::string(def->name) + " installer started");
    // The watcher's thread only hands the end over: reading the descriptor and telling the page
    // happen on the runtime, which drops them once the program is quitting.
    (*program)->when_ended([&app, def] { app.runtime().spawn([&app, def] { installer_ended(app, *def); }); });
    return {};
}

std::expected<void, std::string> cancel(AppHandle& app, std::string_view id) {
    const apps_manager::AppDef* def = apps_manager::find_app(id);
    if (!def) return std::unexpected("Unknown app id: " + std::string(id));
    Operations& ops = operations_of(app);
    const State current = ops.find(id) ? ops.find(id)->state : State::Idle;
    auto moved = ops.apply(app, *def, Event::Cancel, [](Entry& entry) {
        if (entry.stop) entry.stop->request_stop();
    });
    if (!moved) return std::unexpected(refusal_text(moved.error(), def->name, Event::Cancel, current));
    return {};
}

std::vector<OperationRecord> operations(AppHandle& app) { return operations_of(app).records(); }

std::vector<OperationRecord> running(AppHandle& app) {
    std::vector<OperationRecord> out;
    for (OperationRecord& record : operations(app))
        if (is_running(record.state)) out.push_back(std::move(record));
    return out;
}

void stop_downloads(AppHandle& app) { operations_of(app).stop_downloads(); }

}  // namespace quorvel::install_flow
