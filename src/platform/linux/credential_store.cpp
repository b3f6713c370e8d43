#include "platform/credential_store.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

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
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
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

template <class T>
struct Ref {
    T* ptr = nullptr;
    ~Ref() {
        if (ptr) g_object_unref(ptr);
    }
};

struct VariantRef {
    GVariant* ptr = nullptr;
    ~VariantRef() {
        if (ptr) g_variant_unref(ptr);
    }
};

constexpr std::string_view locked_text =
    "the keyring that holds the master key is locked; unlock it and Quorvel will try again";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";
constexpr const char* prompt_interface = "org.freedesktop.Secret.Prompt";

// A failure of the service: locked is its own kind, so that it is never taken for "no entry".
CredentialError service_error(GError* error, std::string_view fallback) {
    if (error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        g_error_free(error);
        return {CredentialError::Kind::Unavailable, std::string(locked_text)};
    }
    return {CredentialError::Kind::Other, take_error(error, fallback)};
}

GVariant* call(SecretService* service, const char* path, const char* interface, const char* method, GVariant* args,
               const GVariantType* reply, GError** error) {
    return g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)),
                                       g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path, interface, method, args,
                                       reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

struct Found {
    std::optional<std::vector<std::uint8_t>> secret;  // of the first unlocked item
    std::vector<std::string> locked_items;            // object paths
};

// Every item with the three attributes, locked ones included, without unlocking anything: the
// lookup helpers of libsecret unlock on their own and then report a dismissed prompt as "not
// found".
std::expected<Found, CredentialError> find_item(SecretService* service, const std::string& target,
                                                const std::string& service_name, const std::string& account) {
    GHashTable* attributes = secret_attributes_build(schema(), "target", target.c_str(), "service",
                                                     service_name.c_str(), "account", account.c_str(), nullptr);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(service_error(error, "search failed"));
    }
    Found found;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            found.locked_items.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
            continue;
        }
        if (found.secret) continue;
        ValueRef value{secret_item_get_secret(item)};
        if (!value.value) continue;
        gsize length = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.value, &length));
        found.secret.emplace(bytes, bytes + length);
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

// The default collection's object path when it is locked; empty when it is unlocked or there
// is none. Asked over D-Bus each time: a proxy's cached property may be stale.
std::expected<std::string, CredentialError> locked_default_collection(SecretService* service) {
    GError* error = nullptr;
    VariantRef alias{call(service, "/org/freedesktop/secrets", service_interface, "ReadAlias",
                          g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), &error)};
    if (!alias.ptr) return std::unexpected(service_error(error, "ReadAlias failed"));
    const gchar* path = nullptr;
    g_variant_get(alias.ptr, "(&o)", &path);
    if (std::string_view(path) == "/") return std::string();
    VariantRef locked{call(service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                           &error)};
    if (!locked.ptr) return std::unexpected(service_error(error, "reading the collection's state failed"));
    VariantRef value{nullptr};
    g_variant_get(locked.ptr, "(v)", &value.ptr);
    if (!g_variant_is_of_type(value.ptr, G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(value.ptr))
        return std::string();
    return std::string(path);
}

// The unlock prompt this process has put on the screen, until it completes. Its Completed signal
// is queued to a context of our own, which is iterated only while a read waits for it, so an
// answer given between two reads is not lost.
struct OutstandingPrompt {
    std::mutex mutex;
    GMainContext* context = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    bool completed = false;  // written in context's dispatch, read with mutex held
    bool released = false;
};

OutstandingPrompt& outstanding() {
    static OutstandingPrompt prompt;
    return prompt;
}

void forget(OutstandingPrompt& prompt) {
    if (!prompt.subscription) return;
    g_dbus_connection_signal_unsubscribe(prompt.bus, prompt.subscription);
    while (!prompt.released) g_main_context_iteration(prompt.context, TRUE);
    g_object_unref(prompt.bus);
    prompt.subscription = 0;
    prompt.bus = nullptr;
}

// Waits for the outstanding prompt's answer, at most unlock_prompt_limit. Returns whether it came.
bool wait_for_answer(OutstandingPrompt& prompt) {
    bool timed_out = false;
    GSource* timer = g_timeout_source_new_seconds(static_cast<guint>(unlock_prompt_limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, prompt.context);
    while (!prompt.completed && !timed_out) g_main_context_iteration(prompt.context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return prompt.completed;
}

// Asks the service to unlock the objects and, if it needs the user for that, waits for the
// answer at most unlock_prompt_limit. Whether the user unlocked or not, the caller looks again.
// An unanswered prompt is left on the screen for the user rather than dismissed: gnome-keyring
// 42 ends its whole daemon when a prompt of its system prompter is dismissed (and libsecret's
// own unlock, cancelled, dismisses and then never returns). While it is there, later reads wait
// for that prompt instead of stacking another one on it.
std::expected<void, CredentialError> unlock(SecretService* service, const std::vector<std::string>& objects) {
    OutstandingPrompt& prompt = outstanding();
    std::lock_guard lock(prompt.mutex);
    if (!prompt.context) prompt.context = g_main_context_new();
    // Take in an answer that came since the last read.
    while (g_main_context_iteration(prompt.context, FALSE)) {
    }
    if (prompt.subscription && prompt.completed) forget(prompt);
    if (prompt.subscription) {
        if (wait_for_answer(prompt)) forget(prompt);
        return {};
    }

    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    for (const std::string& path : objects) g_variant_builder_add(&paths, "o", path.c_str());
    GError* error = nullptr;
    VariantRef reply{call(service, "/org/freedesktop/secrets", service_interface, "Unlock",
                          g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"), &error)};
    if (!reply.ptr) return std::unexpected(service_error(error, "Unlock failed"));
    const gchar* path = nullptr;
    g_variant_get(reply.ptr, "(@ao&o)", nullptr, &path);
    if (std::string_view(path) == "/") return {};  // unlocked without asking anyone

    prompt.bus = G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(G_DBUS_PROXY(service))));
    prompt.completed = false;
    prompt.released = false;
    g_main_context_push_thread_default(prompt.context);
    prompt.subscription = g_dbus_connection_signal_subscribe(
        prompt.bus, nullptr, prompt_interface, "Completed", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            static_cast<OutstandingPrompt*>(data)->completed = true;
        },
        &prompt, [](gpointer data) { static_cast<OutstandingPrompt*>(data)->released = true; });
    g_main_context_pop_thread_default(prompt.context);

    VariantRef shown{call(service, path, prompt_interface, "Prompt", g_variant_new("(s)", ""), nullptr, &error)};
    if (!shown.ptr) {
        forget(prompt);
        return std::unexpected(service_error(error, "the unlock prompt failed"));
    }
    if (wait_for_answer(prompt)) forget(prompt);
    return {};
}
}  // namespace

SecretTextEncoding secret_text_encoding() { return SecretTextEncoding::utf8; }

std::expected<CredentialEntry, std::string> CredentialEntry::create(std::string_view target, std::string_view service,
                                                                    std::string_view account) {
    if (target.empty()) return std::unexpected(std::string("credential target must not be empty"));
    if (account.empty()) return std::unexpected(std::string("credential account must not be empty"));
    return CredentialEntry(std::string(target), std::string(service), std::string(account));
}

std::expected<std::vector<std::uint8_t>, CredentialError> CredentialEntry::get_secret() const {
    GError* error = nullptr;
    Ref<SecretService> service{secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error)};
    if (!service.ptr)
        return std::unexpected(
            CredentialError{CredentialError::Kind::Unavailable,
                            "the keyring cannot be reached: " + take_error(error, "no Secret Service")});

    // Two rounds at most: a locked keyring is asked to unlock once, so a read prompts the user
    // at most once; whatever is still locked after that is reported as locked.
    for (bool asked = false;; asked = true) {
        auto found = find_item(service.ptr, target_, service_, account_);
        if (!found) return std::unexpected(found.error());
        if (found->secret) return std::move(*found->secret);

        std::vector<std::string> locked = std::move(found->locked_items);
        if (locked.empty()) {
            // Nothing matched. An unlocked default collection proves there is no entry; a locked
            // one does not (not every Secret Service shows what a locked collection holds).
            auto collection = locked_default_collection(service.ptr);
            if (!collection) return std::unexpected(collection.error());
            if (collection->empty())
                return std::unexpected(
                    CredentialError{CredentialError::Kind::NoEntry, "No matching entry found in secure storage"});
            locked.push_back(std::move(*collection));
        }
        if (asked)
            return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, std::string(locked_text)});
        if (auto unlocked = unlock(service.ptr, locked); !unlocked) return std::unexpected(unlocked.error());
    }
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
    if (error)
        return std::unexpected(CredentialError{CredentialError::Kind::Other, take_error(error, "delete failed")});
    if (!removed)
        return std::unexpected(
            CredentialError{CredentialError::Kind::NoEntry, "No matching entry found in secure storage"});
    return {};
}

}  // namespace quorvel::platform
