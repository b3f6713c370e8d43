#include "platform/credential_store.h"

#include <algorithm>

#include <libsecret/secret.h>

namespace quorvel::platform {
namespace {

// Items are matched on the three attributes alone, so an entry written by another tool with the
// same attributes is the same entry.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.zelbo-pos.quorvel.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

std::string take_error(GError* error, std::string_view fallback) {
    if (!error) return std::string(fallback);
    std::string text = error->message ? error->message : std::string(fallback);
    g_error_free(error);
    return text;
}

struct ValueRef {
    SecretValue* value = nullptr;
    ~ValueRef() {
        if (value) secret_value_unref(value);  // libsecret wipes its secure memory on release
    }
};

}  // namespace

std::expected<CredentialEntry, std::string> CredentialEntry::create(std::string_view target, std::string_view service,
                                                                    std::string_view account) {
    if (target.empty()) return std::unexpected(std::string("credential target must not be empty"));
    if (account.empty()) return std::unexpected(std::string("credential account must not be empty"));
    return CredentialEntry(std::string(target), std::string(service), std::string(account));
}

std::expected<std::vector<std::uint8_t>, CredentialError> CredentialEntry::get_secret() const {
    GError* error = nullptr;
    ValueRef found{secret_password_lookup_binary_sync(schema(), nullptr, &error, "target", target_.c_str(), "service",
                                                      service_.c_str(), "account", account_.c_str(), nullptr)};
    if (error) return std::unexpected(CredentialError{CredentialError::Kind::Other, take_error(error, "lookup failed")});
    if (!found.value)
        return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "No matching entry found in secure storage"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(found.value, &length);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return std::vector<std::uint8_t>(begin, begin + length);
}

std::expected<std::string, CredentialError> CredentialEntry::get_password() const {
    auto bytes = get_secret();
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::fill(text.begin(), text.end(), '\0');
        return std::unexpected(CredentialError{CredentialError::Kind::Other, "secret is not valid UTF-8 text"});
    }
    return text;
}

std::expected<void, std::string> CredentialEntry::set_secret(std::span<const std::uint8_t> secret) const {
    ValueRef value{secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                                    "application/octet-stream")};
    const std::string label = service_ + " (" + account_ + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.value,
                                                    nullptr, &error, "target", target_.c_str(), "service",
                                                    service_.c_str(), "account", account_.c_str(), nullptr);
    if (!ok || error) return std::unexpected(take_error(error, "the secret could not be stored"));
    return {};
}

std::expected<void, std::string> CredentialEntry::set_password(std::string_view text) const {
    return set_secret(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, CredentialError> CredentialEntry::remove() const {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "target", target_.c_str(), "service",
                                                  service_.c_str(), "account", account_.c_str(), nullptr);
    if (error) return std::unexpected(CredentialError{CredentialError::Kind::Other, take_error(error, "delete failed")});
    if (!removed)
        return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "No matching entry found in secure storage"});
    return {};
}

}  // namespace quorvel::platform
