#pragma once
// Locks and unlocks the private test keyring's login collection the way a session does: Lock over
// the Secret Service, and gnome-keyring's master-password unlock (the one unlock that needs no
// prompt, so it works headless). The password is the one tests/support/with-keyring.sh started
// the daemon with. Also the session bus's side of the keyring: where its prompter shows itself,
// and which process is the Secret Service.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstdlib>
#include <expected>
#include <string>

namespace quorvel::test {

inline constexpr const char* login_collection = "/org/freedesktop/secrets/collection/login";

inline std::string error_text(GError* error) {
    std::string text = error ? error->message : "failed";
    if (error) g_error_free(error);
    return text;
}

// One call on the session bus (a new connection of its own when bus is null): the reply, or the
// error text.
inline std::expected<GVariant*, std::string> bus_call(GDBusConnection* bus, const char* destination, const char* path,
                                                      const char* interface, const char* method, GVariant* args,
                                                      const GVariantType* reply_type = nullptr) {
    GError* error = nullptr;
    GDBusConnection* own = bus ? nullptr : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus && !own) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return std::unexpected(error_text(error));
    }
    GVariant* reply = g_dbus_connection_call_sync(bus ? bus : own, destination, path, interface, method, args,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (own) g_object_unref(own);
    if (!reply) return std::unexpected(error_text(error));
    return reply;
}

// Empty on success, the error text otherwise. The call goes over libsecret's own connection,
// where its session with the service lives.
inline std::string secret_service_call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return error_text(error);
    auto reply = bus_call(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets",
                          "/org/freedesktop/secrets", interface, method, args);
    g_object_unref(service);
    if (!reply) return reply.error();
    g_variant_unref(*reply);
    return {};
}

inline std::string lock_login_collection() {
    const gchar* paths[] = {login_collection};
    return secret_service_call("org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
}

inline std::string unlock_login_collection() {
    const char* password = std::getenv("QUORVEL_KEYRING_PASSWORD");
    if (!password) return "QUORVEL_KEYRING_PASSWORD is not set (run through tests/support/with-keyring.sh)";
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return error_text(error);
    SecretValue* value = secret_value_new(password, -1, "text/plain");
    GVariant* secret = secret_service_encode_dbus_secret(service, value);
    secret_value_unref(value);
    g_object_unref(service);
    return secret_service_call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                               g_variant_new("(o@(oayays))", login_collection, secret));
}

// Whether the login collection is locked now, asked over D-Bus.
inline bool login_collection_locked() {
    auto reply =
        bus_call(nullptr, "org.freedesktop.secrets", login_collection, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
    if (!reply) return false;
    GVariant* locked = nullptr;
    g_variant_get(*reply, "(v)", &locked);
    const bool result = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
    g_variant_unref(locked);
    g_variant_unref(*reply);
    return result;
}

// The display on which services that the bus starts from now on (the keyring's prompter) show
// their windows; empty text for none. Empty on success, the error text otherwise.
inline std::string set_activation_display(const std::string& display) {
    GVariantBuilder env;
    g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&env, "{ss}", "DISPLAY", display.c_str());
    auto reply = bus_call(nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env));
    if (!reply) return reply.error();
    g_variant_unref(*reply);
    return {};
}

// The unique bus name of the Secret Service: another one means the daemon was replaced.
inline std::string secret_service_owner() {
    auto reply = bus_call(nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"));
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(*reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(*reply);
    return result;
}

}  // namespace quorvel::test
