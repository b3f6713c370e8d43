// Credential Manager, the Run / StartupApproved values and durable files.
#include <windows.h>

#include <wincred.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/file.h"
#include "platform/replace_file.h"

namespace quorvel::wincheck {
using namespace quorvel::platform;
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts the credential store, the login start and the durable file replacement through their public
// calls and, for the first two, looks at what they left behind with direct Win32 calls, so a
// stored format isn't judged only by the code that wrote it. The three case functions share no
// state, but inside each one the steps build on one another: the entry or value is first cleared,
// then written, read, changed and removed. Reordering steps therefore changes what later checks
// see. The small helpers read, write and delete registry values of the current user as raw bytes.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr wchar_t run_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t approved_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Keeps the type beside the raw bytes, because the checks compare both: REG_SZ for the Run value,
// REG_BINARY for the approved one.
struct RegValue {
    DWORD type = 0;
    Bytes data;
};

// Gives nullopt when the key or the value is missing, and also when the value is larger than the
// 4096-byte buffer, since the query then fails with ERROR_MORE_DATA.
std::optional<RegValue> read_value(const wchar_t* key, const wchar_t* name) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    RegValue v;
    v.data.resize(4096);
    // Goes in as the buffer's capacity and comes back as the number of bytes stored. A 12-byte
    // value turns 4096 into 12, and the resize below cuts the vector to that, which the exact
    // comparisons with Bytes rely on.
    DWORD size = static_cast<DWORD>(v.data.size());
    LSTATUS rc = RegQueryValueExW(k, name, nullptr, &v.type, v.data.data(), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    v.data.resize(size);
    return v;
}

// Plants a StartupApproved value as another program would, replacing one that is there.
// RegCreateKeyExW opens the key if it exists and makes it otherwise, so a profile that never had
// the key works too.
void write_approved(const wchar_t* name, const Bytes& data) {
    HKEY k;
    RegCreateKeyExW(HKEY_CURRENT_USER, approved_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    RegSetValueExW(k, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(k);
}

// A missing key or a missing value is not reported, since the wanted state, no value, already
// holds.
void delete_approved(const wchar_t* name) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, approved_key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueW(k, name);
    RegCloseKey(k);
}

// Joins byte pairs, low byte first: DC 00 becomes U+00DC. An odd last byte is dropped by the
// division. Trailing zeros go, because a registry string may be stored with its terminator, but a
// trailing space stays, and the Run value check depends on that.
std::wstring as_wide(const Bytes& data) {
    std::wstring s(data.size() / 2, L'\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
}

}  // namespace

// Takes one entry through absent, raw bytes, replaced bytes, text and removed. Every write goes to
// the same entry, so a check sees only the last one, and the final remove leaves the store without
// it.
void credential_cases() {
    // The program's own entry has target "User"; the check uses a name of its own.
    auto entry = CredentialEntry::create("QuorvelWineCheck", "com.zelbo-pos.quorvel", "hqbxhnwf-bgwvrv-gnb-j8").value();
    (void)entry.remove();

    // Relies on the remove above, whose result is dropped: it fails when there was nothing to
    // remove, which is the usual start, and clears what an interrupted run left.
    auto missing = entry.get_secret();
    check(!missing && missing.error().no_entry(), "a missing entry reads as NoEntry");
    auto missing_text = entry.get_password();
    check(!missing_text && missing_text.error().no_entry(), "a missing entry's text reads as NoEntry");
    auto missing_remove = entry.remove();
    check(!missing_remove && missing_remove.error().no_entry(), "removing a missing entry says NoEntry");

    // A master key: 32 bytes with zeros, high bytes and sequences that are not UTF-8.
    Bytes key(32);
    // Since 151 is odd, the 32 values all differ before the fixed bytes are set: i = 2 gives 309,
    // stored as 53 (0x35). A swapped or shifted byte would show in the comparison.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>((i * 151 + 7) & 0xff);
    // Zeros at both ends would be lost by code that treats the blob as a C string or trims it, and
    // 0xff can't occur in UTF-8.
    key[0] = 0x00;
    key[1] = 0xff;
    key[31] = 0x00;
    check(entry.set_secret(key).has_value(), "32 raw bytes are stored");
    auto back = entry.get_secret();
    check(back && *back == key, "the 32 raw bytes read back byte for byte");

    // Reads past the class, straight from the Credential Manager, to see the type, persistence,
    // user name and size that get_secret doesn't show.
    PCREDENTIALW raw = nullptr;
    if (CredReadW(L"QuorvelWineCheck", CRED_TYPE_GENERIC, 0, &raw)) {
        check(raw->Type == CRED_TYPE_GENERIC && raw->Persist == CRED_PERSIST_ENTERPRISE,
              "stored as a generic credential with enterprise persistence");
        check(raw->UserName && std::wstring(raw->UserName) == L"hqbxhnwf-bgwvrv-gnb-j8",
              "the user name is the account");
        check(raw->CredentialBlobSize == 32, "the blob is the 32 bytes, nothing added");
        // CredReadW allocates the whole record, with its strings and blob, in one block, so this
        // has to follow the last use of raw.
        CredFree(raw);
    } else {
        check(false, "CredReadW finds the entry by its target");
    }

    // The target alone addresses a Credential Manager entry: another account sees the same one.
    auto same_target = CredentialEntry::create("QuorvelWineCheck", "other-service", "other-account").value();
    auto shared = same_target.get_secret();
    check(shared && *shared == key, "the target alone addresses the entry");

    // Shorter than the 32 bytes before it, so a tail of the old secret left in place would make
    // the comparison fail.
    Bytes replacement = {1, 2, 3};
    check(entry.set_secret(replacement).has_value() && entry.get_secret().value_or(Bytes{}) == replacement,
          "writing again replaces the secret");

    // The text form is the blob read as UTF-16LE, as other Windows programs store passwords.
    struct TextCase {
        const char* what;
        Bytes blob;
        std::optional<std::string> text;  // nullopt: a failure that is not NoEntry
    };
    // The blobs hold zero bytes, so each UTF-16 string is built with an explicit length; without
    // it "h\0\xe9\0" would end after the h. In the pair, 3D D8 00 DE reads as D83D DE00, which is
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, or F0 9F 98 80 in UTF-8.
    const TextCase text_cases[] = {
        {"UTF-16 text with an accent", bytes_of(std::string("h\0\xe9\0", 4)), "h\xC3\xA9"},
        {"a surrogate pair becomes one UTF-8 character", bytes_of(std::string("\x3d\xd8\x00\xde", 4)),
         "\xF0\x9F\x98\x80"},
        {"Base64 text stored by a Windows tool", bytes_of(std::string("Q\0U\0J\0D\0", 8)), "QUJD"},
        {"an odd number of bytes is not UTF-16", bytes_of("abc"), std::nullopt},
        {"a lone surrogate is not UTF-16 text", bytes_of(std::string("a\0\x00\xd8", 4)), std::nullopt},
    };
    for (const TextCase& c : text_cases) {
        // After a failed write the entry still holds an earlier blob, and reading it would judge
        // this case by the wrong bytes.
        if (!entry.set_secret(c.blob)) {
            check(false, c.what, "set_secret failed");
            continue;
        }
        // A blob that can't be read as text must give an error other than NoEntry, so that a
        // caller can tell an unreadable entry from an absent one.
        auto text = entry.get_password();
        if (c.text)
            check(text && *text == *c.text, std::string("text form: ") + c.what, text ? *text : text.error().message);
        else
            check(!text && !text.error().no_entry(), std::string("text form: ") + c.what + " (a failure, not NoEntry)");
    }

    check(entry.set_password("h\xC3\xA9llo \xF0\x9F\x98\x80").has_value(), "set_password");
    // Six characters of one unit and one surrogate pair make 8 units, 16 bytes. The vectors are
    // compared with their lengths, so a stored terminator would show up as 18 bytes.
    const Bytes utf16 = bytes_of(std::string("h\0\xe9\0l\0l\0o\0 \0\x3d\xd8\x00\xde", 16));
    check(entry.get_secret().value_or(Bytes{}) == utf16, "set_password stores UTF-16LE without a terminator");
    check(entry.get_password().value_or("") == "h\xC3\xA9llo \xF0\x9F\x98\x80", "the text reads back as UTF-8");

    check(entry.remove().has_value(), "remove");
    auto gone = entry.get_secret();
    check(!gone && gone.error().no_entry(), "a removed entry reads as NoEntry");

    check(!CredentialEntry::create("", "s", "a") && !CredentialEntry::create("t", "s", ""),
          "an empty target or account addresses nothing");
}

// Runs from a cleared state through enable, a table of StartupApproved values, a second enable and
// disable. The table needs the Run value from the first enable to be in place, because without it
// is_enabled answers false whatever the other value says.
void autostart_cases() {
    const wchar_t* name = L"quorvel-wine-check";
    // The space and the letter outside ASCII show that the path is stored unchanged and as UTF-16.
    // The checks only compare it as text.
    const std::wstring exe = L"C:\\Program Files\\Quorvel \u00dcber\\quorvel.exe";
    Autostart entry("quorvel-wine-check", std::filesystem::path(exe));
    (void)entry.disable();
    delete_approved(name);
    // The fallback is the wrong answer on purpose: an error from is_enabled becomes true and fails
    // the check. Where true is expected, the fallback is false.
    check(entry.is_enabled().value_or(true) == false, "not enabled before anything is written");

    check(entry.enable().has_value(), "enable");
    auto run = read_value(run_key, name);
    check(run && run->type == REG_SZ && as_wide(run->data) == exe + L" ",
          "the Run value is the executable path followed by one space");
    auto approved = read_value(approved_key, name);
    check(approved && approved->type == REG_BINARY && approved->data == Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          "the StartupApproved value is 02 and eleven zero bytes");
    check(entry.is_enabled().value_or(false), "enabled after enable");

    // Has a name of its own, so its enable and disable leave the first entry's Run value alone.
    Autostart with_args("quorvel-wine-check-args", "C:\\q.exe", {"--tray", "x"});
    (void)with_args.enable();
    auto run_args = read_value(run_key, L"quorvel-wine-check-args");
    check(run_args && as_wide(run_args->data) == L"C:\\q.exe --tray x", "arguments follow the space, joined by spaces");
    (void)with_args.disable();

    // Task Manager writes 03 and a FILETIME when the user switches the entry off; the rule looks
    // only at the last eight bytes.
    struct RuleCase {
        const char* what;
        // nullopt means that the value is deleted, which is not the same as writing one without
        // bytes.
        std::optional<Bytes> approved;
        bool enabled;
    };
    // In a 12-byte value the bytes at index 4 to 11 decide, and one non-zero byte among them means
    // off. The leading 03 alone doesn't, so 03 with eleven zeros is on. Seven bytes hold no full
    // time stamp and count as on, while in the eight-byte row the 03 itself belongs to the last
    // eight.
    const RuleCase rules[] = {
        {"no StartupApproved value", std::nullopt, true},
        {"02 and eleven zero bytes", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"03 and a non-zero time stamp (Task Manager's off)",
         Bytes{3, 0, 0, 0, 0x10, 0x6b, 0x3f, 0x2c, 0x9e, 0x58, 0xd9, 0x01}, false},
        {"a time stamp whose only non-zero byte is the last", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"03 and eleven zero bytes", Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"shorter than eight bytes", Bytes{3, 1, 1, 1, 1, 1, 1}, true},
        {"eight non-zero bytes", Bytes{3, 1, 1, 1, 1, 1, 1, 1}, false},
    };
    for (const RuleCase& r : rules) {
        // Each row writes or deletes the whole value, so no row depends on the one before it.
        if (r.approved) write_approved(name, *r.approved);
        else delete_approved(name);
        auto enabled = entry.is_enabled();
        check(enabled && *enabled == r.enabled, std::string("enabled rule: ") + r.what);
    }

    // Enabling again after Task Manager's off puts the "on" record back.
    write_approved(name, Bytes{3, 0, 0, 0, 0x10, 0x6b, 0x3f, 0x2c, 0x9e, 0x58, 0xd9, 0x01});
    check(entry.enable().has_value() && entry.is_enabled().value_or(false), "enable overrides Task Manager's off");

    check(entry.disable().has_value(), "disable");
    check(!read_value(run_key, name), "disable removes the Run value");
    check(read_value(approved_key, name).has_value(), "disable leaves the StartupApproved value, as Windows does");
    check(entry.is_enabled().value_or(true) == false, "a StartupApproved value without Run value is not enabled");
    // The Run value is already gone here, so disable has to treat a missing value as success.
    check(entry.disable().has_value(), "disabling again succeeds");
    // disable keeps this value, so the check has to remove it itself or leave it in the user's
    // registry.
    delete_approved(name);

    // The expected name is that of the test executable; if the build target is renamed, this
    // string has to follow.
    auto self = current_executable();
    check(self && self->is_absolute() && self->filename() == L"windows_platform_check.exe",
          "current_executable is this program's full path", self ? self->string() : self.error());
}

// Needs fresh to be absent at the start and again before each write_synced that uses it, because
// create_at refuses a partial name that exists.
void durable_file_cases() {
    const auto dir = work_dir("durable");
    const auto fresh = dir / L"fresh \u00e9.bin";
    const auto target = dir / "target.bin";
    Bytes bytes(100000);
    // The cast keeps the low byte, so i = 37 gives 259, stored as 3. The data is long and holds
    // zero bytes, which shows up a short write or one that stops at a zero.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    // Only a view of b's bytes, with no copy, so b must live until the write has returned.
    const auto text = [](const Bytes& b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    // The vault's way: a named temporary file, synced, moved over the target with write-through.
    auto write_synced = [&](const std::filesystem::path& partial, const std::filesystem::path& destination,
                            const Bytes& b) {
        // True only if creating, writing and committing all succeed; the && chain stops at the
        // first failure, so a failed write is never committed.
        auto file = ReplacementFile::create_at(partial, destination, Durability::Synced);
        return file && file->write(text(b)) && file->commit();
    };
    {
        auto held = ReplacementFile::create_at(fresh, target, Durability::Synced);
        check(held && held->write(text(bytes)), "create_at makes the named partial file");
        check(!ReplacementFile::create_at(fresh, target, Durability::Synced), "it refuses a name that exists");
        // Lets the partial file outlive held, because the read after this block looks at it to
        // show that the refused second create changed nothing.
        held->keep();
    }
    check(read_whole_file(fresh).value_or(Bytes{}) == bytes, "the refused create left the file as it was");
    // Frees the name again for the write_synced call below, which would otherwise be refused.
    std::filesystem::remove(fresh);
    // The first call puts a one-byte target in place, so the second has an existing file to
    // replace; && keeps them in this order.
    check(write_synced(dir / "old.tmp", target, Bytes{1}) && write_synced(fresh, target, bytes),
          "a synced commit moves over an existing file");
    check(read_whole_file(target).value_or(Bytes{}) == bytes && !std::filesystem::exists(fresh),
          "the target holds the new bytes and the partial name is gone");
    // The one-byte fallback makes a failed read count as not empty, so an error can't pass for an
    // empty file.
    check(write_synced(dir / "empty.tmp", dir / "empty.bin", Bytes{}) &&
              read_whole_file(dir / "empty.bin").value_or(Bytes{9}).empty(),
          "an empty file");
    auto missing = read_whole_file(dir / "missing.bin");
    check(!missing && !missing.error().empty(), "reading a missing file fails with the system's text",
          missing ? "" : missing.error());
    check(!ReplacementFile::create_at(dir / "no-such-folder" / "x.tmp", dir / "no-such-folder" / "x.bin",
                                      Durability::Synced),
          "writing into a missing folder fails");
}

}  // namespace quorvel::wincheck
