/*
 * Loads libcurl at run time and hands out one table of its functions for the whole process. The
 * first curl_library call runs load, which opens the shared library, looks up each function by
 * name and initialises libcurl. The outcome, table or error text, is kept in a static and given to
 * later callers, so a load that reported an error is not tried again.
 */
#include "platform/linux/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace quorvel::http::detail {
namespace {

// The run-time name of the library that CMake found; its number has been 4 since libcurl 7.16.
constexpr const char* curl_soname = "libcurl.so.4";

// Function is deduced from the slot, whose type comes from curl.h, so the untyped address from
// dlsym gets the right signature. On failure the name is left in missing for load's message.
template <typename Function>
bool bind(void* handle, const char* name, Function& slot, std::string& missing) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (!slot) missing = name;
    return slot != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
    // Never unloaded: handles and the global state live until the process ends.
    void* handle = dlopen(curl_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the result kept; it may
        // also return null.
        const char* why = dlerror();
        return std::unexpected(std::string("libcurl could not be loaded: ") + (why ? why : curl_soname));
    }
    CurlLibrary lib{};
    std::string missing;
    decltype(&::curl_global_init) global_init = nullptr;
    // The && chain stops at the first absent function, so missing names that one: without
    // curl_multi_poll the caller gets "libcurl (libcurl.so.4) lacks curl_multi_poll: it is too
    // old".
    bool complete = bind(handle, "curl_global_init", global_init, missing) &&
                    bind(handle, "curl_easy_init", lib.easy_init, missing) &&
                    bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing) &&
                    bind(handle, "curl_easy_setopt", lib.easy_setopt, missing) &&
                    bind(handle, "curl_easy_strerror", lib.easy_strerror, missing) &&
                    bind(handle, "curl_multi_init", lib.multi_init, missing) &&
                    bind(handle, "curl_multi_cleanup", lib.multi_cleanup, missing) &&
                    bind(handle, "curl_multi_add_handle", lib.multi_add_handle, missing) &&
                    bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing) &&
                    bind(handle, "curl_multi_perform", lib.multi_perform, missing) &&
                    bind(handle, "curl_multi_poll", lib.multi_poll, missing) &&
                    bind(handle, "curl_multi_info_read", lib.multi_info_read, missing) &&
                    bind(handle, "curl_multi_strerror", lib.multi_strerror, missing) &&
                    bind(handle, "curl_slist_append", lib.slist_append, missing) &&
                    bind(handle, "curl_slist_free_all", lib.slist_free_all, missing) &&
                    bind(handle, "curl_url", lib.url, missing) &&
                    bind(handle, "curl_url_cleanup", lib.url_cleanup, missing) &&
                    bind(handle, "curl_url_set", lib.url_set, missing) &&
                    bind(handle, "curl_url_get", lib.url_get, missing) &&
                    bind(handle, "curl_url_strerror", lib.url_strerror, missing) &&
                    bind(handle, "curl_free", lib.free, missing);
    if (!complete) return std::unexpected("libcurl (" + std::string(curl_soname) + ") lacks " + missing + ": it is too old");
    // Has to succeed before the table is handed out, since callers may make handles from it at
    // once.
    if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return std::unexpected("libcurl could not be initialised (code " + std::to_string(static_cast<int>(code)) + ")");
    return lib;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    static std::once_flag once;
    static std::expected<CurlLibrary, std::string> loaded = std::unexpected(std::string());
    std::call_once(once, [] { loaded = load(); });
    if (!loaded) return std::unexpected(loaded.error());
    // Points into the static, so callers share one table and must not free it.
    return &*loaded;
}

}  // namespace quorvel::http::detail
