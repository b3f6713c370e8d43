#include "app/open_database.h"

#include <mutex>
#include <string>

#include "app/language.h"
#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "db/database.h"

namespace quorvel {
namespace {

// Where the program's own open stands. It lives in the state registry so that the triggers of
// another attempt (the user's return, the window-event handler) find it.
struct StartupOpen {
    enum class Stage { NotYet, Running, Opened, MayPass, Failed };
    std::mutex mutex;
    Stage stage = Stage::NotYet;  // guarded by mutex
    bool user_was_idle = false;   // guarded by mutex
};

// Runs one attempt on the runtime if the stage allows it. reason is "startup" for the first.
void start_attempt(AppHandle& app, StartupOpen& open, StartupOpen::Stage from, std::string reason) {
    {
        std::lock_guard lock(open.mutex);
        if (open.stage != from) return;
        open.stage = StartupOpen::Stage::Running;
    }
    app.runtime().spawn([&app, &open, reason = std::move(reason)] {
        auto opened = db::open_database(app);
        {
            std::lock_guard lock(open.mutex);
            open.stage = opened                         ? StartupOpen::Stage::Opened
                         : db::can_pass(opened.error()) ? StartupOpen::Stage::MayPass
                                                        : StartupOpen::Stage::Failed;
        }
        const bool first = reason == "startup";
        if (opened) {
            if (!first) app_log::write(LogLevel::Info, "DB opened on another attempt (" + reason + ")");
            // The stored language choice is the record; the plain copy and the tray follow it
            // before the page hears that it can read it.
            follow_language_record(app);
            app.emit(db_opened_event, nullptr);
        } else if (first) {
            app_log::write(LogLevel::Warn, "DB open at start-up failed: " + db::text_of(opened.error()));
        } else {
            app_log::write(LogLevel::Warn,
                           "DB open at start-up failed again (" + reason + "): " + db::text_of(opened.error()));
        }
    });
}

}  // namespace

void open_database_after_first_show(AppHandle& app) {
    app.states().manage<StartupOpen>();
    StartupOpen& open = app.state<StartupOpen>();
    app.events().once("frontend-ready", [&app, &open](const nlohmann::json&) {
        start_attempt(app, open, StartupOpen::Stage::NotYet, "startup");
    });
    // The user's return from idle, as the idle monitor reports it on every poll.
    app.events().listen("user-idle", [&app, &open](const nlohmann::json& status) {
        const auto flag = status.is_object() ? status.find("isIdle") : status.end();
        const bool idle = flag != status.end() && flag->is_boolean() && flag->get<bool>();
        bool came_back;
        {
            std::lock_guard lock(open.mutex);
            came_back = open.user_was_idle && !idle;
            open.user_was_idle = idle;
        }
        if (came_back) retry_database_open(app, "active");
    });
}

void retry_database_open(AppHandle& app, std::string_view reason) {
    if (StartupOpen* open = app.states().try_get<StartupOpen>())
        start_attempt(app, *open, StartupOpen::Stage::MayPass, std::string(reason));
}

}  // namespace quorvel
