#pragma once
// The interface language outside the page: which one the first page and the tray get, the plain
// copy of the stored choice beside the database (src/ui_language/plain_copy.h), and the tray
// following a new choice.
#include <optional>
#include <string>
#include <string_view>

#include "ui_language/language.h"

namespace quorvel {

class AppHandle;

struct StartLanguage {
    ui_language::Choice choice;
    std::string system_locale;  // what the system named, for the log
};

// The plain copy in the local data folder when it names a stored language, else the system's
// locale. Runs before the page loads, and before the program's own log is open.
StartLanguage start_language(const AppHandle& app);
// One INFO line: the language and where it came from.
void log_start_language(const StartLanguage& start);

// After a settings command stored a value under key: when the key is "ui.language" and the value
// names a stored language (code), the plain copy is rewritten and the tray speaks it. A copy that
// cannot be written is a WARN line; the command has succeeded all the same.
void follow_stored_language(AppHandle& app, std::string_view key, std::optional<std::string_view> code);

// Once the database is open, the stored choice is the record: when it names a stored language
// that the plain copy does not hold, the copy is rewritten and the tray speaks it.
void follow_language_record(AppHandle& app);

}  // namespace quorvel
