/*
 * Answers and changes whether the program starts at login, working on a Facility that the caller
 * passes in. Reads ask the operating system first and turn to the database for the answer when
 * that fails. Writes go to the operating system first and then to the database, so a refused
 * change leaves the stored copy as it was.
 */
#include "autostart/autostart.h"

#include "contract/app_handle.h"
#include "settings/settings.h"

namespace quorvel::autostart {
namespace {

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

Facility facility() {
    auto exe = platform::current_executable();
    if (!exe) return std::unexpected(exe.error());
    return platform::Autostart(std::string(product_name), *exe);
}

std::expected<bool, std::string> get_start_with_login(db::DbState& state, const Facility& facility) {
    // The test is on whether the query succeeded, not on its answer: a registration that is off
    // still takes this branch and returns false.
    if (auto enabled = facility ? facility->is_enabled() : std::unexpected(facility.error())) {
        return db::with_lock(state, [&](db::sqlite::Connection* db) -> std::expected<bool, std::string> {
            // The copy is refreshed when it can be; a failing write does not change the answer.
            if (db) (void)settings::write(*db, settings::auto_start_key, bool_text(*enabled));
            return *enabled;
        });
    }
    // The registration cannot be read: the stored copy answers instead.
    return db::with_connection(state, [](db::sqlite::Connection& db) -> std::expected<bool, std::string> {
        auto value = settings::read(db, settings::auto_start_key);
        if (!value) return std::unexpected(value.error());
        if (!*value) return std::unexpected(std::string("Query returned no rows"));
        // Stored text other than exactly "true" reads as off.
        return **value == "true";
    });
}

std::expected<void, std::string> set_start_with_login(db::DbState& state, const Facility& facility, bool enabled) {
    if (!facility) return std::unexpected(facility.error());
    auto changed = enabled ? facility->enable() : facility->disable();
    if (!changed) return std::unexpected(changed.error());
    return db::with_connection(state, [&](db::sqlite::Connection& db) {
        return settings::write(db, settings::auto_start_key, bool_text(enabled));
    });
}

}  // namespace quorvel::autostart
