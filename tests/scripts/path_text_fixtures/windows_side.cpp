// On the Windows side UTF-16 is the native form: wide text makes paths and wstring() is exact.
#include <windows.h>

#include <filesystem>
#include <string>

std::filesystem::path from_system(const wchar_t* raw, const std::wstring& buffer, PWSTR known, std::string utf8) {
    std::filesystem::path a(raw);
    std::filesystem::path b = std::filesystem::path(buffer);
    std::filesystem::path c(std::wstring(buffer, 3));
    std::filesystem::path d = std::filesystem::path(known);
    CreateDirectoryW(a.c_str(), nullptr);
    std::wstring w = b.wstring();
    std::filesystem::path e(utf8);                        // expect: construct
    std::string message = "cannot create " + c.string();  // expect: member
    return a / b / c / d / e / w;
}
