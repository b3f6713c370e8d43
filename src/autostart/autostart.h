#pragma once
// Start with login. The operating system's registration is the truth; the setting
// "app.auto_start" keeps a copy that answers only when the registration cannot be read.
#include <expected>
#include <string>

#include "db/db_state.h"
#include "platform/autostart.h"

namespace quorvel::autostart {

using Facility = std::expected<platform::Autostart, std::string>;

// The program's entry: named after the package name, starting the running executable with no
// arguments.
Facility facility();

// "get_start_with_login". A facility that could not be made counts as a failing query.
std::expected<bool, std::string> get_start_with_login(db::DbState& state, const Facility& facility);
// "set_start_with_login". A facility that could not be made fails with its text.
std::expected<void, std::string> set_start_with_login(db::DbState& state, const Facility& facility, bool enabled);

}  // namespace quorvel::autostart
