/*
 * Stores, reads and deletes generic credentials in Windows Credential Manager, keyed by a target
 * name. An entry comes from create, which checks the names against the system's limits before any
 * call is made. The password methods sit on top of the secret methods: set_password turns text
 * into UTF-16 little-endian bytes for set_secret, and get_password takes the bytes of get_secret
 * and turns them back. Working copies of the secret are overwritten here before their memory is
 * released.
 */
#include "platform/credential_store.h"

#include <windows.h>

#include <wincred.h>

#include <algorithm>

#include "platform/windows/win_text.h"

namespace quorvel::platform {
namespace {

// Owns the block CredReadW allocates. The blob has to be overwritten before CredFree, because
// afterwards the memory no longer belongs to this code.
struct CredentialRef {
    PCREDENTIALW cred = nullptr;
    ~CredentialRef() {
        if (!cred) return;
        if (cred->CredentialBlob) SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        CredFree(cred);
    }
};

// Keeps a missing entry apart from a real failure, so a caller can treat NoEntry as "nothing saved
// yet".
CredentialError read_error(DWORD code) {
    if (code == ERROR_NOT_FOUND) return {CredentialError::Kind::NoEntry, "No matching entry found in secure storage"};
    return {CredentialError::Kind::Other, error_text(code)};
}

}  // namespace

// Must agree with the byte order that set_password writes and get_password reads.
SecretTextEncoding secret_text_encoding() { return SecretTextEncoding::utf16le; }

std::expected<CredentialEntry, std::string> CredentialEntry::create(std::string_view target, std::string_view service,
                                                                    std::string_view account) {
    if (target.empty()) return std::unexpected(std::string("credential target must not be empty"));
    if (account.empty()) return std::unexpected(std::string("credential account must not be empty"));
    // Credential Manager's documented limits for a generic credential.
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
        return std::unexpected(std::string("credential target is longer than ") +
                               std::to_string(CRED_MAX_GENERIC_TARGET_NAME_LENGTH) + " characters");
    // size() counts UTF-8 bytes, which are never fewer than the UTF-16 units Windows counts. An
    // "é" is two bytes here but one unit there, so the check can be stricter than the system but
    // not looser.
    if (account.size() > CRED_MAX_USERNAME_LENGTH)
        return std::unexpected(std::string("credential account is longer than ") +
                               std::to_string(CRED_MAX_USERNAME_LENGTH) + " characters");
    return CredentialEntry(std::string(target), std::string(service), std::string(account));
}

std::expected<std::vector<std::uint8_t>, CredentialError> CredentialEntry::get_secret() const {
    CredentialRef found;
    const std::wstring target = to_wide(target_);
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found.cred))
        return std::unexpected(read_error(GetLastError()));
    // An empty secret has size 0, so begin and end coincide and the result is an empty vector, not
    // an error.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(found.cred->CredentialBlob);
    return std::vector<std::uint8_t>(begin, begin + found.cred->CredentialBlobSize);
}

std::expected<std::string, CredentialError> CredentialEntry::get_password() const {
    auto bytes = get_secret();
    if (!bytes) return std::unexpected(bytes.error());
    // UTF-16 units are two bytes each, so an odd length means the blob was not written as text by
    // set_password.
    if (bytes->size() % 2 != 0) {
        SecureZeroMemory(bytes->data(), bytes->size());
        return std::unexpected(CredentialError{CredentialError::Kind::Other, "credential blob is not UTF-16 text"});
    }
    std::wstring wide(bytes->size() / 2, L'\0');
    // Low byte first: the bytes 0x41 0x00 give 0x0041, the letter A.
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<wchar_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
    SecureZeroMemory(bytes->data(), bytes->size());
    // Only measures, with no output buffer. WC_ERR_INVALID_CHARS makes it fail on an unpaired
    // surrogate, so a binary blob is reported and not silently turned into replacement characters.
    // An empty text also gives 0, hence the extra test below.
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n == 0 && !wide.empty()) {
        SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
        return std::unexpected(CredentialError{CredentialError::Kind::Other, "credential blob is not UTF-16 text"});
    }
    std::string text = to_utf8(wide);
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return text;
}

std::expected<void, std::string> CredentialEntry::set_secret(std::span<const std::uint8_t> secret) const {
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return std::unexpected(std::string("secret is longer than ") + std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) +
                               " bytes");
    std::wstring target = to_wide(target_);
    std::wstring user = to_wide(account_);
    // CREDENTIALW wants a pointer to mutable bytes, so the secret is copied, and the copy is wiped
    // after the write.
    std::vector<std::uint8_t> blob(secret.begin(), secret.end());
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    // Keeps the credential beyond this logon session and lets it roam with the user's profile.
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
    BOOL ok = CredWriteW(&cred, 0);
    // The code is saved at once, since later calls may change the thread's last error.
    DWORD code = ok ? 0 : GetLastError();
    if (!blob.empty()) SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return std::unexpected(error_text(code));
    return {};
}

std::expected<void, std::string> CredentialEntry::set_password(std::string_view text) const {
    std::wstring wide = to_wide(text);
    std::vector<std::uint8_t> blob;
    blob.reserve(wide.size() * 2);
    // Splits each unit low byte first, the mirror of the loop in get_password.
    for (wchar_t c : wide) {
        blob.push_back(static_cast<std::uint8_t>(c & 0xff));
        blob.push_back(static_cast<std::uint8_t>((c >> 8) & 0xff));
    }
    if (!wide.empty()) SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    // The result is held back so that the blob is wiped on success and on failure alike.
    auto stored = set_secret(blob);
    if (!blob.empty()) SecureZeroMemory(blob.data(), blob.size());
    return stored;
}

std::expected<void, CredentialError> CredentialEntry::remove() const {
    const std::wstring target = to_wide(target_);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return std::unexpected(read_error(GetLastError()));
    return {};
}

}  // namespace quorvel::platform
