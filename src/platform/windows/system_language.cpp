#include "platform/system_language.h"

#include <windows.h>

#include <vector>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

// The list is a run of NUL-terminated names ended by an empty one; the first is the user's choice.
std::string first_preferred_ui_language() {
    ULONG count = 0;
    ULONG size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    std::vector<wchar_t> names(size);
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) || count == 0) return {};
    return to_utf8(names.data());
}

}  // namespace

std::string system_locale_name() {
    if (std::string name = first_preferred_ui_language(); !name.empty()) return name;
    // Older systems and stripped-down sessions may keep no preference list; the UI language then is
    // the one the user was set up with.
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID id = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (LCIDToLocaleName(id, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) return to_utf8(name);
    return {};
}

}  // namespace quorvel::platform
