// The master key against the real Credential Manager: the program's own entry ("User") holding
// the legacy text form as Windows' tools store it (cmdkey /generic:User /user:... /pass:TEXT,
// PowerShell, any CredWriteW caller: the UTF-16LE bytes of the text, no terminator), in a data
// folder whose name no ANSI code page holds.
#include <windows.h>

#include <wincred.h>

#include <string>
#include <vector>

#include "check.h"
#include "crypto/base64.h"
#include "db/key_vault.h"
#include "db/vault.h"
#include "platform/utf8_path.h"

namespace quorvel::wincheck {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the entry as a Windows tool does: target and user name, the blob as given.
bool write_as_windows_tool(const Bytes& blob) {
    std::wstring target = L"User";
    std::wstring user = L"hqbxhnwf-bgwvrv-gnb-j8";
    Bytes copy = blob;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.Persist = CRED_PERSIST_ENTERPRISE;  // what cmdkey writes
    cred.CredentialBlobSize = static_cast<DWORD>(copy.size());
    cred.CredentialBlob = copy.empty() ? nullptr : copy.data();
    return CredWriteW(&cred, 0);
}

Bytes stored_blob() {
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(L"User", CRED_TYPE_GENERIC, 0, &raw)) return {};
    Bytes blob(raw->CredentialBlob, raw->CredentialBlob + raw->CredentialBlobSize);
    CredFree(raw);
    return blob;
}

Bytes utf16le(const std::wstring& text) {
    Bytes out;
    for (wchar_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xff));
        out.push_back(static_cast<std::uint8_t>((c >> 8) & 0xff));
    }
    return out;
}

Bytes plain(const db::SecureBytes& key) { return Bytes(key.begin(), key.end()); }

}  // namespace

void master_key_cases() {
    const std::filesystem::path data = work_dir("master-key") / L"\u0110or\u0111e \u2713 \u65e5\u672c";
    std::filesystem::create_directories(data);
    CredDeleteW(L"User", CRED_TYPE_GENERIC, 0);

    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(255 - i * 5);
    const std::string b64 = db::base64::encode(key);
    const std::wstring wide(b64.begin(), b64.end());
    check(platform::secret_text_encoding() == platform::SecretTextEncoding::utf16le,
          "Credential Manager's text is UTF-16LE");

    const std::wstring texts[] = {wide, L"  " + wide + L"\r\n", L"\u3000" + wide};
    for (const std::wstring& text : texts) {
        if (!write_as_windows_tool(utf16le(text))) {
            check(false, "CredWriteW stores the text as a Windows tool does");
            continue;
        }
        check(stored_blob().size() == text.size() * 2,
              "the entry holds " + std::to_string(text.size() * 2) + " bytes of UTF-16");
        auto read = db::load_or_create_master_key(data);
        check(read && plain(*read) == key, "the UTF-16 Base64 text is the key",
              read ? "another key" : read.error().text);
        check(stored_blob() == key, "and the entry now holds the 32 raw bytes");
    }

    // UTF-16 that is no Base64 of 32 bytes: refused with the length as stored, entry untouched.
    const Bytes not_a_key = utf16le(wide.substr(0, 42) + L"!");
    write_as_windows_tool(not_a_key);
    auto refused = db::load_or_create_master_key(data);
    check(!refused && refused.error().text == "Keychain master key invalid length: 86 (expected 32 bytes).",
          "86 bytes of other UTF-16 text give the invalid-length text", refused ? "accepted" : refused.error().text);
    check(stored_blob() == not_a_key, "and the entry keeps its bytes");

    // No entry while the vault file exists in the Unicode folder: the refusal, nothing stored.
    CredDeleteW(L"User", CRED_TYPE_GENERIC, 0);
    write_text(data / quorvel::path_from_utf8(db::vault::file_name), "vault");
    auto missing = db::load_or_create_master_key(data);
    check(!missing && missing.error().text == db::missing_master_key_text,
          "no entry but a vault file in the folder: the refusal", missing ? "a key" : missing.error().text);
    check(stored_blob().empty(), "and no entry is made");

    // No entry and no vault: a new random key is stored as 32 raw bytes.
    std::filesystem::remove(data / quorvel::path_from_utf8(db::vault::file_name));
    auto fresh = db::load_or_create_master_key(data);
    check(fresh && fresh->size() == 32 && stored_blob() == plain(*fresh),
          "a clean machine gets a new key in the entry");
    CredDeleteW(L"User", CRED_TYPE_GENERIC, 0);
}

}  // namespace quorvel::wincheck
