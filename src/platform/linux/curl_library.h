#pragma once
// libcurl, loaded by the first HTTP client rather than at program start. With what it brings
// (GnuTLS, LDAP, RTMP, SSH and their constructors) it cost every start about 11 ms before the
// window could even be asked for (docs/performance.md), and its first request is made by a
// background monitor once the page is loading. The declarations still come from curl.h, so the
// signatures are libcurl's own.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace quorvel::http::detail {

struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_free) free;
};

// The library, loaded and globally initialised on the first call (from any thread); later calls
// return the same table, or the same reason why it could not be loaded.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace quorvel::http::detail
