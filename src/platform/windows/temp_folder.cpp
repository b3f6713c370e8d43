#include "platform/temp_folder.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace quorvel::platform {

std::expected<std::filesystem::path, std::string> temp_folder() {
    // GetTempPath2W exists only on newer systems (and not in Wine 8); look it up at run time.
    using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
    TempPathFn get_temp_path = &GetTempPathW;
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (FARPROC p = GetProcAddress(kernel, "GetTempPath2W"))
            get_temp_path = reinterpret_cast<TempPathFn>(reinterpret_cast<void (*)()>(p));
    }
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = get_temp_path(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return std::unexpected(last_error_text());
    return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace quorvel::platform
