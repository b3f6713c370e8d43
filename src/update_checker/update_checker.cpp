#include "update_checker/update_checker.h"

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "self_updater/self_updater.h"

namespace quorvel::update_checker {
namespace {

// Error texts quote the server (a version, a URL); longer ones are cut in the log.
constexpr std::size_t error_max_bytes = 4 * app_log::value_max_bytes;

// What the answer did to the gate, as the end of the answer's one log line.
std::string closed_text(const std::optional<server_manners::Closed>& closed) {
    if (!closed) return "";
    const std::string wait = std::to_string(closed->wait.count()) + " s";
    if (closed->reason == server_manners::Closed::Reason::RetryAfter)
        return "; the server asked to be left alone for " + wait + " (Retry-After)";
    return "; the next check waits " + wait;
}

// Paces the next request by the answer. A check cancelled at exit says nothing about the server.
std::optional<server_manners::Closed> pace(UpdateCheckerState& state, const std::string& url,
                                           const self_updater::Answer& answer, std::stop_token stop) {
    if (answer.status) return state.gate.answered(url, *answer.status, answer.retry_after);
    if (stop.stop_requested()) return std::nullopt;
    return state.gate.unanswered(url);
}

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
    // Nothing is sent, and nothing logged, while the server's gate is closed: the answer that
    // closed it said so once.
    if (state.gate.closed(updater->url())) return;
    const self_updater::Answer answer = updater->ask(app.runtime().stop_token());
    const auto closed = pace(state, updater->url(), answer, app.runtime().stop_token());
    const auto& result = answer.result;
    if (!result) {
        // The error may carry the server's own words; the log keeps their start only.
        app_log::write(LogLevel::Warn, "Updater: check failed (" + reason + "): " +
                                           app_log::clip(result.error(), error_max_bytes) + closed_text(closed));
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

Pacing pacing_of(const Config& config) {
    return {config.update_check_interval, config.idle_check_spread, config.update_backoff_cap};
}

namespace {

void start_check(AppHandle& app, UpdateCheckerState& state, std::string reason) {
    if (state.update_found.load()) return;
    bool expected = false;
    if (!state.check_running.compare_exchange_strong(expected, true)) return;
    app.runtime().spawn_network([&app, &state, reason = std::move(reason)] { run_check(app, state, reason); });
}

}  // namespace

void request_update_check(AppHandle& app, std::string_view reason) {
    UpdateCheckerState& state = app.state<UpdateCheckerState>();
    if (state.update_found.load()) return;
    if (reason != "idle") {
        state.idle_pacer.ran();
        start_check(app, state, std::string(reason));
        return;
    }
    const auto delay = state.idle_pacer.claim();
    if (!delay) return;
    if (delay->count() == 0) return start_check(app, state, "idle");
    // The wait holds a network worker, not the quick pool: a badge or a disk check never queues
    // behind it, and the exit's stop ends it at once.
    app.runtime().spawn_network([&app, &state, delay = *delay] {
        if (Runtime::sleep_for(app.runtime().stop_token(), delay)) start_check(app, state, "idle");
    });
}

}  // namespace quorvel::update_checker
