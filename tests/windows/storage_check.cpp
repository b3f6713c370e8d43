// The Windows storage facilities (Credential Manager, the Run / StartupApproved values, durable
// files), cross-compiled with mingw-w64 and run under Wine by tests/support/with-wine.sh. Wine 8
// behaves as Windows for all of these (design.md); real Windows remains the final word.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/durable_file.h"

using namespace quorvel::platform;
namespace {
int failures = 0;
int passes = 0;
void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    ok ? ++passes : ++failures;
}
}  // namespace

int main() {
    auto e = CredentialEntry::create("QuorvelWineTest", "com.zelbo-pos.quorvel", "acct").value();
    (void)e.remove();
    auto missing = e.get_secret();
    check(!missing && missing.error().no_entry(), "missing entry is NoEntry");
    std::vector<std::uint8_t> raw = {0, 1, 2, 0xff, 0x80, 0x7f, 0, 9};
    check(e.set_secret(raw).has_value(), "set_secret");
    auto back = e.get_secret();
    check(back && *back == raw, "raw bytes round trip");
    check(e.set_password("h\xC3\xA9llo").has_value(), "set_password");
    auto blob = e.get_secret();
    check(blob && blob->size() == 10 && (*blob)[0] == 'h' && (*blob)[1] == 0, "text stored as UTF-16");
    auto text = e.get_password();
    check(text && *text == "h\xC3\xA9llo", "text read back as UTF-8");
    check(e.remove().has_value(), "remove");
    check(!e.get_secret() , "gone");

    Autostart a("quorvel-wine-test", "C:\\Program Files\\Quorvel\\quorvel.exe");
    (void)a.disable();
    check(a.is_enabled().value_or(true) == false, "not enabled at first");
    check(a.enable().has_value(), "enable");
    check(a.is_enabled().value_or(false) == true, "enabled");
    HKEY k; wchar_t buf[512]; DWORD size = sizeof buf, type = 0;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &k);
    LSTATUS rc = RegQueryValueExW(k, L"quorvel-wine-test", nullptr, &type, (BYTE*)buf, &size);
    RegCloseKey(k);
    check(rc == ERROR_SUCCESS && type == REG_SZ && std::wstring(buf) == L"C:\\Program Files\\Quorvel\\quorvel.exe ", "Run value is path + one space");
    BYTE approved[64]; size = sizeof approved;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", 0, KEY_READ | KEY_SET_VALUE, &k);
    rc = RegQueryValueExW(k, L"quorvel-wine-test", nullptr, &type, approved, &size);
    check(rc == ERROR_SUCCESS && type == REG_BINARY && size == 12 && approved[0] == 2, "StartupApproved 02 + 11 zeros");
    BYTE disabled[12] = {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
    RegSetValueExW(k, L"quorvel-wine-test", 0, REG_BINARY, disabled, sizeof disabled);
    check(a.is_enabled().value_or(true) == false, "Task Manager's disabled record reads false");
    RegCloseKey(k);
    check(a.disable().has_value(), "disable");
    check(a.is_enabled().value_or(true) == false, "disabled");
    check(a.disable().has_value(), "disable again succeeds");

    char tmp[MAX_PATH]; GetTempPathA(MAX_PATH, tmp);
    std::filesystem::path f = std::filesystem::path(tmp) / "quorvel-durable-test.bin";
    std::filesystem::path g = std::filesystem::path(tmp) / "quorvel-durable-target.bin";
    std::filesystem::remove(f); std::filesystem::remove(g);
    std::vector<std::uint8_t> bytes(100000, 7);
    check(write_new_file_synced(f, bytes).has_value(), "write_new_file_synced");
    check(!write_new_file_synced(f, bytes).has_value(), "exclusive create refuses an existing name");
    check(write_new_file_synced(g, std::vector<std::uint8_t>{1}).has_value(), "target");
    check(replace_file(f, g).has_value(), "replace_file over an existing file");
    auto read = read_whole_file(g);
    check(read && *read == bytes, "read back");
    auto exe = current_executable();
    check(exe && exe->string().ends_with("storage_windows_check.exe"), "current_executable");
    std::printf("%d passed, %d failed\n", passes, failures);
    return failures ? 1 : 0;
}
