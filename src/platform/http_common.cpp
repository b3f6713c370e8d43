/*
 * Holds the rules an HTTP client applies around a transfer and the cache of earlier answers. Head
 * lines pass through add_header_line into a Response, whose header() lookup then serves both the
 * body-limit check and the cache. For the cache, conditions() is asked before a request, store()
 * is given a fresh answer, and body() supplies the text when the server replies 304. The cache map
 * is the sole shared state, guarded by its mutex; the other functions work on their arguments
 * alone.
 */
#include "platform/http_common.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace quorvel::http {
namespace detail {

// Sizes are compared first because std::equal reads as many characters from b as a holds. The
// casts to unsigned char matter: std::tolower is undefined for the negative values a plain char
// can have.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into the caller's text, so it lives no longer than that text; input made up of
// blanks gives an empty view.
std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_https(std::string_view url) {
    url = trim_blanks(url);
    constexpr std::string_view prefix = "https://";
    return url.size() >= prefix.size() && iequals(url.substr(0, prefix.size()), prefix);
}

bool is_https_or_relative(std::string_view location) {
    const auto colon = location.find(':');
    const auto slash = location.find_first_of("/?#");
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return true;
    return is_https(location);
}

std::string refused_scheme(std::string_view url) {
    return "refused " + std::string(url) + ": only https:// addresses are allowed";
}

std::string refused_redirect(std::string_view from, std::string_view location) {
    return "refused the redirect from " + std::string(from) + " to " + std::string(location) +
           ": only https:// addresses are allowed";
}

// This text and that of too_slow follow libcurl's wording, so a failure reads the same whichever
// implementation reports it.
std::string too_many_redirects(long max_redirects) {
    return "Maximum (" + std::to_string(max_redirects) + ") redirects followed";
}

std::string too_slow(long rate, long seconds) {
    return "Operation too slow. Less than " + std::to_string(rate) + " bytes/sec transferred the last " +
           std::to_string(seconds) + " seconds";
}

void add_header_line(std::vector<Header>& headers, std::string_view line) {
    // Also guards line.front() below, which needs a line that is not empty.
    if (trim_blanks(line).empty()) return;
    // A folded line is joined to the previous value with one space: "X-A: one" followed by "
    // two" yields the value "one two".
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        Header& last = headers.back();
        last.value.append(" ").append(trim_blanks(line));
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
}

std::optional<std::string> announced_over_limit(const Response& head, const BodyLimit& limit) {
    auto length = head.header("Content-Length");
    if (!length) return std::nullopt;
    std::uint64_t announced = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
    // The number must fill the whole value: "12abc" parses as 12 but stops early and so counts as
    // no announcement. A length equal to max_bytes is still allowed. The call below needs
    // limit.too_large to be set, since an empty std::function throws when called.
    if (ec != std::errc() || end != length->data() + length->size() || announced <= limit.max_bytes)
        return std::nullopt;
    return limit.too_large(announced);
}

}  // namespace detail

// With duplicate headers the first one received wins. The view points into this Response and must
// not outlive it or a change to its headers.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const Header& h : headers)
        if (detail::iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

// The views refer to string literals, so they stay valid for the whole run. Codes not listed, such
// as 299, give an empty text that callers have to expect.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// Builds copies under the lock, so the result stays usable when another thread replaces or clears
// the entry. When both validators were kept, both headers are sent.
std::vector<std::pair<std::string, std::string>> AnswerCache::conditions(const std::string& url) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> headers;
    auto it = entries_.find(url);
    if (it == entries_.end()) return headers;
    if (it->second.etag) headers.emplace_back("If-None-Match", *it->second.etag);
    if (it->second.last_modified) headers.emplace_back("If-Modified-Since", *it->second.last_modified);
    return headers;
}

// Printable ASCII (space included, for dates) and short: no line break to split a request's head,
// nothing a server would refuse as too large.
std::optional<std::string> safe_validator(std::optional<std::string_view> value) {
    // An absent header and an empty one are treated alike: there is nothing to send back.
    if (!value || value->empty() || value->size() > AnswerCache::validator_max_bytes) return std::nullopt;
    // Bytes above 0x7f are refused whether char is signed or not: they are either negative, and so
    // below 0x20, or greater than 0x7e.
    for (char c : *value)
        if (c < 0x20 || c > 0x7e) return std::nullopt;
    return std::string(*value);
}

// The body comes as its own argument because a streamed response leaves head.body empty.
// Validators are worked out before the lock is taken, which keeps the locked part short.
void AnswerCache::store(const std::string& url, const Response& head, const std::string& body) {
    auto etag = safe_validator(head.header("ETag")), modified = safe_validator(head.header("Last-Modified"));
    std::lock_guard lock(mutex_);
    // A 304 lands here too and would drop the entry, so a caller that gets one should take body()
    // and not store the answer.
    if (head.status != 200 || (!etag && !modified)) {
        entries_.erase(url);
        return;
    }
    // Replaces the entry as a whole, so a validator from an earlier answer can never be paired
    // with the new body.
    entries_[url] = Entry{std::move(etag), std::move(modified), body};
}

// Returns a copy made under the lock. Nothing comes back if the entry was erased or cleared since
// conditions() was asked, so a caller holding a 304 must handle that case.
std::optional<std::string> AnswerCache::body(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(url);
    if (it == entries_.end()) return std::nullopt;
    return it->second.body;
}

void AnswerCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace quorvel::http
