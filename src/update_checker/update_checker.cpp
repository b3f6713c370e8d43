#include "update_checker/update_checker.h"

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "self_updater/self_updater.h"

namespace quorvel::update_checker {
namespace {

// Error texts quote the server (a version, a URL); longer ones are cut in the log.
constexpr std::size_t error_max_bytes = 4 * app_log::value_max_bytes;

void run_check(AppHandle& app, UpdateCheckerState& state, const std::string& reason) {
    // Whatever happens below, the next request may start a check again.
    struct Done {
        UpdateCheckerState& state;
        ~Done() { state.check_running.store(false); }
    } done{state};

    auto updater = self_updater::updater(app);
    if (!updater) {
        app_log::write(LogLevel::Warn, "Updater: builder failed (" + reason + "): " + updater.error());
        return;
    }
    auto result = updater->check(app.runtime().stop_token());
    if (!result) {
        // The error may carry the server's own words; the log keeps their start only.
        app_log::write(LogLevel::Warn,
                       "Updater: check failed (" + reason + "): " + app_log::clip(result.error(), error_max_bytes));
        return;
    }
    if (!*result) {
        app_log::write(LogLevel::Info, "Updater: no update (" + reason + ")");
        return;
    }
    const self_updater::Release& r = **result;
    UpdateInfo info{r.version, r.current_version, r.notes, r.pub_date, r.download_url, r.target};
    state.latest_update.replace(info);
    state.update_found.store(true);
    app_log::write(LogLevel::Info, "Updater: update available (" + reason + "): " + app_log::clip(info.version) +
                                       " (current " + info.current_version + ")");
    app.emit("update-available", to_json(info));
}

}  // namespace

Payload to_json(const UpdateInfo& i) {
    return {
        {"version", i.version},           {"currentVersion", i.current_version}, {"notes", or_null(i.notes)},
        {"pubDate", or_null(i.pub_date)}, {"downloadUrl", i.download_url},       {"target", i.target},
    };
}

void request_update_check(AppHandle& app, std::string_view reason) {
    UpdateCheckerState& state = app.state<UpdateCheckerState>();
    if (state.update_found.load()) return;
    bool expected = false;
    if (!state.check_running.compare_exchange_strong(expected, true)) return;
    app.runtime().spawn_network([&app, &state, reason = std::string(reason)] { run_check(app, state, reason); });
}

}  // namespace quorvel::update_checker
