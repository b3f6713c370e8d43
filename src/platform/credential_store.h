#pragma once
// One entry of the operating system's credential store, addressed by target, service and
// account. Linux: the Secret Service through libsecret (one item with the three strings as its
// attributes). Windows: a generic Credential Manager credential whose target name is the target
// and whose user name is the account (the service is not stored there).
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// How long a read waits for the user to answer the keyring's unlock prompt.
inline constexpr std::chrono::seconds unlock_prompt_limit{30};

struct CredentialError {
    // NoEntry: the store answered and holds no such entry. Unavailable: the store could not say,
    // because it is locked (and was not unlocked when asked) or cannot be reached; the entry may
    // well be there, so this must never be taken for NoEntry. Other: any other failure.
    enum class Kind { NoEntry, Unavailable, Other };
    Kind kind;
    std::string message;  // the store's own text, or ours where the store gives none

    bool no_entry() const { return kind == Kind::NoEntry; }
    bool unavailable() const { return kind == Kind::Unavailable; }
};

// How the store's own tools write a text secret: UTF-8 on Linux (secret-tool and the like),
// UTF-16LE on Windows (cmdkey, PowerShell, any CredWriteW caller storing a password).
enum class SecretTextEncoding { utf8, utf16le };
SecretTextEncoding secret_text_encoding();

class CredentialEntry {
public:
    // Fails when the strings cannot address an entry (empty target or account).
    static std::expected<CredentialEntry, std::string> create(std::string_view target, std::string_view service,
                                                              std::string_view account);

    // The secret bytes exactly as stored. The caller owns (and wipes) the returned buffer.
    // Linux: a locked keyring is asked to unlock once per call (the Secret Service may show the
    // user a prompt); the call waits for the answer at most unlock_prompt_limit and then reports
    // the keyring as locked, leaving the prompt to the user; the next call waits for that prompt.
    std::expected<std::vector<std::uint8_t>, CredentialError> get_secret() const;
    // The secret as text: Linux reads the bytes as UTF-8, Windows reads the blob as UTF-16.
    std::expected<std::string, CredentialError> get_password() const;
    // Creates the entry or replaces its secret.
    std::expected<void, std::string> set_secret(std::span<const std::uint8_t> secret) const;
    // Stores text in the form get_password() reads (UTF-8 bytes, or UTF-16 on Windows).
    std::expected<void, std::string> set_password(std::string_view text) const;
    // Removes the entry; NoEntry when there was none. The program never deletes its own entry;
    // tests and support tools do.
    std::expected<void, CredentialError> remove() const;

    const std::string& target() const { return target_; }
    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    CredentialEntry(std::string target, std::string service, std::string account)
        : target_(std::move(target)), service_(std::move(service)), account_(std::move(account)) {}
    std::string target_;
    std::string service_;
    std::string account_;
};

}  // namespace quorvel::platform
