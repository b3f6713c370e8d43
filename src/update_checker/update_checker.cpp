#include "update_checker/update_checker.h"

#include "app_log/app_log.h"
#include "common/app_handle.h"
#include "common/runtime.h"
#include "self_updater/self_updater.h"

namespace quorvel::update_checker {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void run_check(AppHandle& app, UpdateCheckerState& state, const std::string& reason) {
    // Whatever happens below, the next request may start a check again.
    struct Done {
        UpdateCheckerState& state;
        ~Done() { state.check_running.store(false); }
    } done{state};

    auto updater = self_updater::updater(app);
    if (!updater) {
        app_log::write("WARN", "Updater: builder failed (" + reason + "): " + updater.error());
        return;
    }
    auto result = updater->check(app.runtime().stop_token());
    if (!result) {
        app_log::write("WARN", "Updater: check failed (" + reason + "): " + result.error());
        return;
    }
    if (!*result) {
        app_log::write("INFO", "Updater: no update (" + reason + ")");
        return;
    }
    const self_updater::Release& r = **result;
    UpdateInfo info{r.version, r.current_version, r.notes, r.pub_date, r.download_url, r.target};
    {
        std::lock_guard lock(state.mutex);
        state.latest_update = info;
    }
    state.update_found.store(true);
    app_log::write("INFO", "Updater: update available (" + reason + "): " + info.version + " (current " +
                               info.current_version + ")");
    app.emit("update-available", to_json(info));
}

}  // namespace

nlohmann::json to_json(const UpdateInfo& i) {
    return {
        {"version", i.version},
        {"currentVersion", i.current_version},
        {"notes", optional_text(i.notes)},
        {"pubDate", optional_text(i.pub_date)},
        {"downloadUrl", i.download_url},
        {"target", i.target},
    };
}

void request_update_check(AppHandle& app, std::string_view reason) {
    UpdateCheckerState& state = app.state<UpdateCheckerState>();
    if (state.update_found.load()) return;
    bool expected = false;
    if (!state.check_running.compare_exchange_strong(expected, true)) return;
    app.runtime().spawn([&app, &state, reason = std::string(reason)] { run_check(app, state, reason); });
}

}  // namespace quorvel::update_checker
