/*
 * Keeps three places in step about the interface language: the setting in the database, a plain
 * copy in the local data folder, and the tray. At start the copy or the system locale decides,
 * since the database is not needed for that. Later a stored setting, or the opening of the
 * database, rewrites the copy and switches the tray under one mutex.
 */
#include "app/language.h"

#include <mutex>

#include "app_log/app_log.h"
#include "contract/app_handle.h"
#include "db/db_state.h"
#include "platform/system_language.h"
#include "settings/settings.h"
#include "tray_status/tray_status.h"
#include "ui_language/plain_copy.h"

namespace quorvel {
namespace {

// A settings command (event-loop thread) and the database open (a worker) may both act on the
// language; one at a time, so that the copy and the tray end with what was stored last.
std::mutex language_mutex;

std::expected<void, std::string> write_copy(const AppHandle& app, std::string_view code) {
    auto folder = app.app_local_data_dir();
    if (!folder) return std::unexpected(folder.error());
    return ui_language::write_copy(*folder, code);
}

// With language_mutex held.
void speak(AppHandle& app, std::string_view code, std::string_view why) {
    if (auto written = write_copy(app, code))
        app_log::write(LogLevel::Info, "Language: " + std::string(code) + " (" + std::string(why) + ")");
    else
        app_log::write(LogLevel::Warn, "Language: " + std::string(code) + " (" + std::string(why) +
                                           "), but the plain copy could not be written: " + written.error());
    // Runs even when the copy could not be written, so the tray still changes in this session.
    tray_status::set_language(app, code);
}

}  // namespace

StartLanguage start_language(const AppHandle& app) {
    std::optional<std::string_view> copy;
    if (auto folder = app.app_local_data_dir()) copy = ui_language::read_copy(*folder);
    std::string system_locale = platform::system_locale_name();
    // Braced initialisers are evaluated from left to right, so the locale is read before it is
    // moved.
    return {ui_language::initial_language(copy, system_locale), std::move(system_locale)};
}

void log_start_language(const StartLanguage& start) {
    const std::string source = start.choice.from_copy
                                   ? std::string("the plain copy of the stored choice")
                                   : "the system locale \"" + app_log::clip(start.system_locale, 64) + "\"";
    app_log::write(LogLevel::Info, "Language at start: " + std::string(start.choice.code) + ", from " + source);
}

void follow_stored_language(AppHandle& app, std::string_view key, std::optional<std::string_view> code) {
    // Other keys and unrecognised languages leave before the lock is taken.
    if (key != settings::language_key || !code) return;
    std::lock_guard lock(language_mutex);
    speak(app, *code, "stored in Settings");
}

void follow_language_record(AppHandle& app) {
    db::DbState* state = app.states().try_get<db::DbState>();
    if (!state) return;
    std::lock_guard lock(language_mutex);
    // Read with the lock held: a choice stored after this read waits its turn and is applied last.
    auto stored = settings::get(*state, settings::language_key);
    if (!stored) {
        app_log::write(LogLevel::Warn, "Language: the stored choice could not be read: " + stored.error());
        return;
    }
    // A missing setting and an unrecognised one both end as no code, and nothing changes.
    const auto code = *stored ? ui_language::from_setting_text(**stored) : std::nullopt;
    if (!code) return;
    auto folder = app.app_local_data_dir();
    // An unreadable folder or a differing copy falls through to speak.
    if (folder && ui_language::read_copy(*folder) == code) return;
    speak(app, *code, "the record in the database; the plain copy said otherwise");
}

}  // namespace quorvel
