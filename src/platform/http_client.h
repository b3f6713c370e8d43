#pragma once
// The one HTTP client of the program: libcurl's easy API on Linux (http_client.cpp), WinHTTP with
// the system's proxy on Windows (platform/windows/http_client.cpp); http_common.h holds what both
// share. Every request is an HTTPS GET with
// the server's certificate and host name checked against the system's trust store (plus the
// configured extra CA file on Linux, for tests and demos), redirects followed but only to https:// again,
// no cookies. Any other scheme, in the first URL or in a redirect, is refused before anything is
// sent there. Failures come back as libcurl's own texts or as the plain texts below.
//
// A Client owns one libcurl handle and its connection cache: keep it for a task's whole life
// when the task makes many requests, and never share one between threads.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::http {

// The most a body may hold. An answer whose Content-Length is larger fails as soon as its head
// has arrived, and one without that grows past the limit fails as soon as it does; nothing more
// is read either way. The text is the request's error, given the size announced or reached.
struct BodyLimit {
    std::uint64_t max_bytes = 0;
    std::function<std::string(std::uint64_t size)> too_large;
};

struct Response;

// Receives the body of a 2xx response piece by piece; an error stops the transfer and becomes
// the request's error.
using BodySink = std::function<std::expected<void, std::string>(std::string_view chunk)>;
// Sees the final response's status and headers before the first byte of its body; an error
// stops the transfer and becomes the request's error.
using HeadCheck = std::function<std::expected<void, std::string>(const Response& head)>;

struct Options {
    std::chrono::milliseconds timeout{0};          // whole request, redirects included; 0: none
    std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
    // A transfer that moves fewer than slow_rate bytes per second for slow_time fails
    // ("Operation too slow ..."); unlike a time-out it never cuts off a download that is still
    // moving at a useful pace. slow_time 0: never.
    std::chrono::seconds slow_time{0};
    long slow_rate = 1;  // bytes per second
    std::optional<BodyLimit> body_limit;
    long max_redirects = 10;
    std::optional<std::filesystem::path> extra_ca_file;        // trusted besides the system's store
    std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
    HeadCheck on_head;                                         // get_streamed only
    // A stop request ends a running request within about a second, with the text
    // "request cancelled"; lets a task that is being stopped leave a slow server behind.
    std::stop_token cancel;
};

struct Header {
    std::string name;   // as the server wrote it
    std::string value;  // raw bytes, surrounding blanks removed
};

// The final response (after redirects).
struct Response {
    int status = 0;
    std::vector<Header> headers;  // in the order received
    std::string body;             // empty for head-only and streamed requests

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

class Client {
public:
    // Fails when libcurl cannot make a handle or the extra CA file cannot be read; on Windows
    // an extra CA file is refused (docs/windows.md).
    static std::expected<Client, std::string> create(Options options);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // The whole response, body included.
    std::expected<Response, std::string> get(const std::string& url);
    // Stops as soon as the final response's status and headers have arrived; the body is
    // never read.
    std::expected<Response, std::string> get_head(const std::string& url);
    // Streams a 2xx body into the sink without keeping it; any other status stops after the
    // head, so an error page never reaches the sink.
    std::expected<Response, std::string> get_streamed(const std::string& url, const BodySink& sink);

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The last 200 answer per URL with its validators, so that the next request for that URL can ask
// whether it changed (If-None-Match / If-Modified-Since) and take a 304 as "the same as before".
// Kept in memory for the process's life; safe to share between threads.
class AnswerCache {
public:
    static constexpr std::size_t validator_max_bytes = 1024;

    // The request headers that make a request for url conditional; none when nothing is stored.
    std::vector<std::pair<std::string, std::string>> conditions(const std::string& url) const;
    // Keeps a 200 answer's body when its head names a validator (ETag or Last-Modified); any
    // other answer forgets what was kept for the URL. A validator is server text that goes back
    // into a later request's head (perhaps to another host, after a redirect): only one of
    // printable ASCII within validator_max_bytes is kept.
    void store(const std::string& url, const Response& head, const std::string& body);
    // The body kept for url, for a 304 answer.
    std::optional<std::string> body(const std::string& url) const;
    void clear();

private:
    struct Entry {
        std::optional<std::string> etag;
        std::optional<std::string> last_modified;
        std::string body;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// A validator (ETag, Last-Modified) a server sent, when it is fit to go back into a later
// request's head: printable ASCII within AnswerCache::validator_max_bytes; else nothing.
std::optional<std::string> safe_validator(std::optional<std::string_view> value);

// The standard reason phrase of a status code ("Not Found"), or "" for a code without one.
std::string_view reason_phrase(int status);

// The URL in libcurl's normalised, absolute form, or the parser's error for a text that is not
// an absolute URL.
std::expected<std::string, std::string> normalize_url(const std::string& url);

}  // namespace quorvel::http
