/*
 * Binds the names the page may call to the parts of the program that do the work. A call is looked
 * up in the table, its arguments are checked against the declared ones, and then the handler runs
 * on the thread kind its entry names. Handlers are thin: they read the arguments, call one module,
 * and turn its result into JSON or its error into text. They keep no state of their own; what they
 * share, such as the database state, is reached through the AppHandle. Commands that store or load
 * settings also bring the interface language into line afterwards.
 */
#include "app/commands.h"

#include "app/language.h"
#include "app/tray.h"
#include "autostart/autostart.h"
#include "db/database.h"
#include "settings/settings.h"

#include "apps_manager/apps_manager.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/app_handle.h"
#include "contract/runtime.h"
#include "disk_monitor/disk_monitor.h"
#include "install_flow/install_flow.h"
#include "self_install/self_install.h"
#include "tray_status/tray_status.h"
#include "ui_language/language.h"
#include "update_checker/update_checker.h"

#include <string>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;

// The argument is read without a test because the table declares it as a string: a name of "Ada"
// gives "Hello, Ada!".
CommandResult greet(AppHandle&, const json& args) { return json("Hello, " + args.at("name").get<std::string>() + "!"); }

// ---------------------------------------------------------------- storage

CommandResult db_open(AppHandle& app, const json&) {
    auto opened = db::open_database(app);
    if (!opened) return std::unexpected(db::text_of(opened.error()));
    // Must come after the open has succeeded, because it reads the stored language from the
    // database. A failure in there is logged and does not turn this command into an error.
    follow_language_record(app);
    return json(nullptr);
}

// Whether a connection is open: how a page that loaded after "db-opened" learns that it missed it.
CommandResult db_is_open(AppHandle& app, const json&) {
    // The pointer is looked at under the database lock, so the answer cannot fall in the middle of
    // a change made under that lock. No connection is an ordinary false, not an error.
    auto open = db::with_lock(
        app.state<db::DbState>(),
        [](db::sqlite::Connection* connection) -> std::expected<bool, std::string> { return connection != nullptr; });
    if (!open) return std::unexpected(open.error());
    return json(*open);
}

CommandResult db_exec(AppHandle& app, const json& args) {
    auto changed = db::exec(app.state<db::DbState>(), args.at("sql").get<std::string>());
    if (!changed) return std::unexpected(changed.error());
    return json(*changed);
}

CommandResult settings_get(AppHandle& app, const json& args) {
    auto value = settings::get(app.state<db::DbState>(), args.at("settKey").get<std::string>());
    if (!value) return std::unexpected(value.error());
    // There are two layers to unwrap: the expected tells whether the read worked, the optional
    // whether there was a value. A missing value becomes null, and a stored one goes back as its
    // text, without being parsed.
    return *value ? json(**value) : json(nullptr);
}

// A stored language choice is also kept in the plain copy that start-up reads (app/language.h).
CommandResult settings_set(AppHandle& app, const json& args) {
    const std::string key = args.at("settKey").get<std::string>();
    const std::string value = args.at("settVal").get<std::string>();
    auto done = settings::set(app.state<db::DbState>(), key, value);
    if (!done) return std::unexpected(done.error());
    // Reached only when the store succeeded, so the copy and the tray never run ahead of the
    // database. It is called for every key; follow_stored_language itself ignores all but the
    // language key.
    follow_stored_language(app, key, ui_language::from_setting_text(value));
    return json(nullptr);
}

// Takes any JSON value where settings_set takes text, so the language is read from the value
// itself and not from setting text. The order is the same: store first, then follow.
CommandResult settings_set_json(AppHandle& app, const json& args) {
    const std::string key = args.at("settKey").get<std::string>();
    auto done = settings::set_json(app.state<db::DbState>(), key, args.at("settVal"));
    if (!done) return std::unexpected(done.error());
    follow_stored_language(app, key, ui_language::from_setting_value(args.at("settVal")));
    return json(nullptr);
}

// The database state and the platform's autostart facility are both handed over, here and in the
// setter, so the two commands work on the same pair.
CommandResult get_start_with_login(AppHandle& app, const json&) {
    auto enabled = autostart::get_start_with_login(app.state<db::DbState>(), autostart::facility());
    if (!enabled) return std::unexpected(enabled.error());
    return json(*enabled);
}

CommandResult set_start_with_login(AppHandle& app, const json& args) {
    auto done = autostart::set_start_with_login(app.state<db::DbState>(), autostart::facility(),
                                                args.at("enabled").get<bool>());
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

CommandResult apps_get_apps_with_status(AppHandle& app, const json&) {
    // Taken before the check starts, so tray_status learns when the check began and not just when
    // it ended.
    const auto began = std::chrono::steady_clock::now();
    // The stop token lets the runtime ask a check that is waiting on servers to end early. There
    // is no error branch: whatever the check finds comes back in the cards.
    auto cards = apps_manager::get_apps_with_status(app.config(), app.runtime().stop_token());
    // The tray hears of the same cards that the page receives, so a check asked for by the page
    // updates both.
    tray_status::apps_checked(app, cards, began);
    return apps_manager::to_json(cards);
}

CommandResult get_notifications(AppHandle& app, const json&) {
    // An object with the field "enabled", unlike get_start_with_login, which answers with a bare
    // boolean. The page must read the two differently.
    return json{{"enabled", tray_status::notifications_enabled(app)}};
}

CommandResult set_notifications(AppHandle& app, const json& args) {
    auto stored = tray_status::set_notifications_enabled(app, args.at("enabled").get<bool>());
    if (!stored) return std::unexpected(stored.error());
    return json(nullptr);
}

// Returns the plan for one application as JSON. Starting the work is left to apps_install and
// apps_update.
CommandResult apps_prepare(AppHandle& app, const json& args) {
    auto plan = install_flow::prepare(app, args.at("id").get<std::string>());
    if (!plan) return std::unexpected(plan.error());
    return install_flow::to_json(*plan);
}

// Answers once the installer has started; the page follows the rest through "install-state".
CommandResult apps_install(AppHandle& app, const json& args) {
    // Installing and updating take the same path through install_flow::run and differ only in the
    // Kind passed, so a change to that path affects both commands.
    auto done = install_flow::run(app, args.at("id").get<std::string>(), install_flow::Kind::Install);
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

CommandResult apps_update(AppHandle& app, const json& args) {
    auto done = install_flow::run(app, args.at("id").get<std::string>(), install_flow::Kind::Update);
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

// Acts on the operation with the given id. It is listed as a background command, so it does not
// have to wait for a network thread that the download itself may be holding.
CommandResult apps_cancel(AppHandle& app, const json& args) {
    auto done = install_flow::cancel(app, args.at("id").get<std::string>());
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

CommandResult apps_operations(AppHandle& app, const json&) {
    return install_flow::to_json(install_flow::operations(app));
}

// What the tray's Quit does once the owner has agreed: running downloads stop first, so their
// parts stay for the next start; a running installer goes on by itself.
CommandResult app_quit(AppHandle& app, const json&) {
    quit_now(app);
    return json(nullptr);
}

CommandResult get_connection_status(AppHandle& app, const json&) {
    return connection_monitor::get_connection_status(app);
}

CommandResult get_disk_status(AppHandle& app, const json&) { return disk_monitor::get_disk_status(app); }

// The last "update-available" again: the check may find a release before the page listens, and a
// page that loads later must still be able to tell the owner.
CommandResult get_update_available(AppHandle& app, const json&) {
    auto latest = app.state<update_checker::UpdateCheckerState>().latest();
    // No release found so far is answered with null. Payload(nullptr) is spelled out so that both
    // arms of the conditional have a common type.
    return latest ? update_checker::to_json(*latest) : Payload(nullptr);
}

// Answers once the package is downloaded and both checks hold; the page follows the steps through
// "self-update-state" and "self-update-progress".
CommandResult self_update_download(AppHandle& app, const json&) {
    auto done = self_install::download(app);
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

// Like apps_cancel, this runs on the background workers while self_update_download may still
// occupy a network thread.
CommandResult self_update_cancel(AppHandle& app, const json&) {
    auto done = self_install::cancel(app);
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

// "Install now": the checked installer starts and the program quits (Windows only).
CommandResult self_update_install(AppHandle& app, const json&) {
    auto done = self_install::install_now(app);
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

// "When I quit": the checked installer runs when the owner next quits (Windows only).
CommandResult self_update_at_quit(AppHandle& app, const json& args) {
    // The flag works both ways: true asks for the installation at quit, false withdraws the
    // request.
    auto done = self_install::set_install_at_quit(app, args.at("enabled").get<bool>());
    if (!done) return std::unexpected(done.error());
    return json(nullptr);
}

// Gives the present state as a plain answer, so a page that loads in the middle of an update can
// catch up without having seen the earlier events.
CommandResult self_update_state(AppHandle& app, const json&) {
    return self_install::to_json(self_install::current(app));
}

// Each entry gives the name, the thread kind, the declared arguments, the handler and, last,
// whether the start is logged; entries without that flag are not. The declared keys must match
// those the handler reads with at(), since that is what lets the handler skip its own tests. A
// handler missing here cannot be called by the page.
std::vector<Command> make_table() {
    // Event-loop commands run inside the dispatch and hold up the loop until they return. Work
    // that waits on servers therefore belongs on the network pool, and short work that must get
    // through meanwhile on the background workers.
    constexpr auto loop = RunsOn::EventLoop;
    constexpr auto background = RunsOn::Background;
    constexpr auto network = RunsOn::Network;
    const ArgSpec sett_key{"settKey", ArgKind::String};
    return {
        {"greet", loop, {{"name", ArgKind::String}}, greet},
        {"db_open", loop, {}, db_open},
        {"db_is_open", loop, {}, db_is_open},
        {"db_exec", loop, {{"sql", ArgKind::String}}, db_exec},
        {"settings_get", loop, {sett_key}, settings_get},
        {"settings_set", loop, {sett_key, {"settVal", ArgKind::String}}, settings_set},
        {"settings_set_json", loop, {sett_key, {"settVal", ArgKind::Any}}, settings_set_json},
        {"get_start_with_login", loop, {}, get_start_with_login},
        {"set_start_with_login", loop, {{"enabled", ArgKind::Boolean}}, set_start_with_login},
        {"apps_get_apps_with_status", network, {}, apps_get_apps_with_status, true},
        {"apps_install", network, {{"id", ArgKind::String}}, apps_install, true},
        {"apps_update", network, {{"id", ArgKind::String}}, apps_update, true},
        {"apps_prepare", network, {{"id", ArgKind::String}}, apps_prepare, true},
        {"apps_cancel", background, {{"id", ArgKind::String}}, apps_cancel, true},
        {"apps_operations", background, {}, apps_operations, true},
        {"app_quit", loop, {}, app_quit},
        {"get_notifications", loop, {}, get_notifications},
        {"set_notifications", loop, {{"enabled", ArgKind::Boolean}}, set_notifications},
        {"get_connection_status", background, {}, get_connection_status},
        {"get_disk_status", background, {}, get_disk_status},
        {"get_update_available", loop, {}, get_update_available},
        {"self_update_download", network, {}, self_update_download, true},
        {"self_update_cancel", background, {}, self_update_cancel, true},
        {"self_update_install", background, {}, self_update_install, true},
        {"self_update_at_quit", loop, {{"enabled", ArgKind::Boolean}}, self_update_at_quit},
        {"self_update_state", loop, {}, self_update_state},
    };
}

}  // namespace

std::span<const Command> command_table() {
    // Built on the first call and never changed afterwards. Being static, it outlives the returned
    // span, and C++ makes its first construction safe when several threads arrive together.
    static const std::vector<Command> table = make_table();
    return table;
}

}  // namespace quorvel
