// The program's HTTP client on Windows, over WinHTTP: the system's proxy settings (WPAD and PAC
// scripts included) and the system's certificate store, as every other program of the user has
// them. The Linux build uses libcurl (platform/linux/http_client.cpp); both share the rules and texts of
// platform/http_common.h. docs/windows.md says why WinHTTP.
//
// WinHTTP runs asynchronously here: the calling thread waits for each step in short slices, so it
// can end a request for its time-out, a stalled transfer or a stop request by closing the
// request's handle. Redirects are followed by this code, not by WinHTTP, so that a redirect to
// anything but https:// is refused before it is asked for.
#include "platform/http_client.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_common.h"
#include "platform/utf8_path.h"
#include "platform/windows/win_text.h"

namespace quorvel::http {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// Full collects the body in the response, Head stops after the headers, and Streamed hands the
// body of a 2xx answer to the caller's sink piece by piece.
enum class Mode { Full, Head, Streamed };

// Used for session and connection handles. A request handle is closed by Impl::abandon instead,
// which also waits for WinHTTP to let go of it.
struct InternetCloser {
    void operator()(HINTERNET h) const {
        if (h) WinHttpCloseHandle(h);
    }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own messages (12xxx) live in winhttp.dll, the rest in the system's table.
std::string winhttp_text(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the address of a new block,
    // hence the cast of &text, and LocalFree has to release it. IGNORE_INSERTS is needed because
    // no arguments are supplied for placeholders in a message.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
    if (!wide.empty()) return platform::to_utf8(wide) + " (WinHTTP error " + std::to_string(code) + ")";
    // Systems without winhttp.dll's message table (Wine) still say what happened.
    struct Known {
        DWORD code;
        const char* text;
    } static constexpr known[] = {
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name could not be resolved"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
        {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was reset or ended"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
         "The secure channel failed: the certificate was not accepted or TLS failed"},
        {ERROR_WINHTTP_SECURE_FAILURE, "The server's certificate was not accepted"},
        {ERROR_WINHTTP_SECURE_INVALID_CA,
         "The server's certificate comes from an authority this computer does not trust"},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "The server's certificate is for another name"},
        {ERROR_WINHTTP_INVALID_URL, "The URL is invalid"},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL's scheme is not supported"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server's response could not be read"},
    };
    for (const Known& k : known)
        if (k.code == code) return std::string(k.text) + " (WinHTTP error " + std::to_string(code) + ")";
    return "WinHTTP error " + std::to_string(code);
}

// Several bits can be set at once and their texts are joined: INVALID_CA with CERT_CN_INVALID
// gives "issued by an authority this computer does not trust, issued for another name". Bits not
// in the table add nothing.
std::string certificate_problems(DWORD flags) {
    struct Flag {
        DWORD bit;
        const char* text;
    } static constexpr known[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "issued by an authority this computer does not trust"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "issued for another name"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "its revocation could not be checked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "not meant for a server"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
    };
    std::string out;
    for (const Flag& f : known)
        if (flags & f.bit) out += (out.empty() ? "" : ", ") + std::string(f.text);
    return out;
}

// Tells Impl::wait which failures to word as a failed secure connection and to name the server
// for.
bool is_secure_error(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return true;
        default: return false;
    }
}

// The bytes WinHTTP read, back from the UTF-16 it made of them with the ANSI code page.
std::string head_bytes(std::wstring_view wide) {
    if (wide.empty()) return {};
    // The first call measures and the second converts. A failed measurement gives 0 and so an
    // empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Owns copies of its strings, because the pointers WinHttpCrackUrl returns lead into the text it
// was given.
struct UrlParts {
    std::wstring scheme, host, path;  // path: path and query, "/" at least
    INTERNET_PORT port = 0;
};

std::expected<UrlParts, DWORD> crack(const std::string& url) {
    std::wstring wide = platform::to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into `wide` and the real length,
    // without copying. The parts are therefore valid only while `wide` lives, and are copied into
    // `out` before returning.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return std::unexpected(GetLastError());
    UrlParts out;
    out.scheme.assign(parts.lpszScheme, parts.dwSchemeLength);
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (out.path.empty()) out.path = L"/";
    // The fragment is the client's business; it never goes to the server.
    std::wstring extra(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    // An extra part of "?q=1#top" has its # at index 4, so "?q=1" is kept; "#top" alone leaves
    // nothing. Without a # find gives npos and the whole query is kept.
    out.path += extra.substr(0, extra.find(L'#'));
    out.port = parts.nPort;
    if (out.host.empty()) return std::unexpected(static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
    return out;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    // Takes back the last segment together with its slash: "/a/b" becomes "/a". With no slash left
    // the output becomes empty, so surplus ".." segments cannot climb above the root.
    auto drop_last = [&out] {
        auto cut = out.rfind('/');
        out.erase(cut == std::string::npos ? 0 : cut);
    };
    // Each round shortens the input by a dot segment or moves one segment to the output. For
    // "/a/b/../c", "/a" and "/b" are moved, "/../c" shrinks to "/c" while "/b" is dropped again,
    // and the result is "/a/c".
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./") || in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Removes three characters of the four, so that the second slash stays as the start of
            // the next segment.
            in.remove_prefix(3);
            drop_last();
        } else if (in == "/..") {
            in = "/";
            drop_last();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // A leading slash belongs to the segment being moved, so the search starts behind it.
            // Starting at 0 would find that same slash, move nothing and loop for ever.
            auto next = in.find('/', in.front() == '/' ? 1 : 0);
            out.append(in.substr(0, next));
            in = next == std::string_view::npos ? std::string_view() : in.substr(next);
        }
    }
    return out;
}

// The absolute address a Location names, seen from the URL that sent it.
std::string resolve_location(const std::string& base, const std::string& location) {
    // A colon marks a scheme only if it comes before any slash, question mark or #. In "?t=12:30"
    // it comes later, so that location is relative. If none of those characters occurs,
    // find_first_of gives npos, which is larger than any position.
    const auto colon = location.find(':');
    if (colon != std::string::npos && colon < location.find_first_of("/?#")) return location;  // has a scheme
    // Names a host but no scheme. The base is an https address by then, since perform refuses
    // anything else.
    if (location.starts_with("//")) return "https:" + location;
    // Searching behind "://" keeps the scheme's own slashes from being taken for the start of the
    // path.
    const auto authority_end = base.find_first_of("/?#", base.find("://") + 3);
    const std::string origin = base.substr(0, authority_end);
    if (location.starts_with("/")) return origin + location;
    std::string path = authority_end == std::string::npos ? "/" : base.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    // An empty or fragment-only location means the same document, so the query of the base is
    // kept. This has to come before the last line, which would drop it.
    if (location.empty() || location.starts_with("#")) return base.substr(0, base.find('#'));
    if (location.starts_with("?")) return origin + path + location;
    // Replaces what follows the last slash of the base path: "/a/b" with the location "c" keeps
    // "/a/" and gives "/a/c".
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// One request's state, shared by the waiting thread and WinHTTP's callbacks. WinHTTP holds a
// reference until it reports the handle closing, so a request given up on can still be
// answered safely after the caller has gone.
struct Call {
    // The latest result reported for the operation under way. Impl::exchange sets None before it
    // starts an operation, and Impl::wait looks for the one value that operation ends with.
    enum class Step { None, Sent, Head, Data, Read, Failed };
    // Guards the fields below except buffer, which WinHTTP fills without it between
    // WinHttpReadData and the read-complete report. During that time the waiting thread must leave
    // the buffer alone.
    std::mutex mutex;
    std::condition_variable changed;
    Step step = Step::None;
    DWORD available = 0;
    DWORD read = 0;
    DWORD error = 0;
    DWORD certificate_flags = 0;
    bool closed = false;
    // Lives here and not on the caller's stack because WinHTTP may still write to it after the
    // caller has given the request up.
    std::vector<char> buffer = std::vector<char>(64 * 1024);
};

// Records what WinHTTP reports and wakes the thread in Impl::wait. It can run on WinHTTP's own
// threads, even before the function that started the operation has returned, so it touches the
// shared state only under the lock.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // The session and connection handles report here too, but carry no context.
    if (!context) return;
    auto* holder = reinterpret_cast<std::shared_ptr<Call>*>(context);
    // A reference of its own keeps the mutex and the condition variable alive to the end of this
    // function, even when the holder is deleted below and the caller is already gone.
    std::shared_ptr<Call> call = *holder;
    {
        std::lock_guard lock(call->mutex);
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                // Only noted, without waking anyone: the request error that follows ends the step,
                // and Impl::wait then uses these flags to say what was wrong with the certificate.
                if (info) call->certificate_flags = *static_cast<DWORD*>(info);
                return;
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: call->step = Call::Step::Sent; break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: call->step = Call::Step::Head; break;
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                call->available = info ? *static_cast<DWORD*>(info) : 0;
                call->step = Call::Step::Data;
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                // For a finished read, the byte count comes in the length argument.
                call->read = length;
                call->step = Call::Step::Read;
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                call->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
                call->step = Call::Step::Failed;
                break;
            case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: call->closed = true; break;
            default: return;
        }
    }
    call->changed.notify_all();
    // Closing is the last report for a handle, so nothing can use the context after this and the
    // holder is released exactly once.
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete holder;
}

// WINHTTP_CALLBACK_FLAG_HANDLES brings the closing report. Without it the holder would never be
// deleted, and abandon would wait its full two seconds each time.
constexpr DWORD callback_events = WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE |
                                  WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE | WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE |
                                  WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                                  WINHTTP_CALLBACK_FLAG_HANDLES;

// Zero or a negative value means "not set" and gives `none`. Larger values are cut to the greatest
// signed 32-bit number, because WinHttpSetTimeouts takes int.
DWORD timeout_ms(std::chrono::milliseconds value, DWORD none) {
    if (value.count() <= 0) return none;
    return static_cast<DWORD>(std::min<long long>(value.count(), 0x7fffffff));
}

}  // namespace

// Carries out requests for Client. perform follows redirects and calls exchange once per address;
// exchange starts each asynchronous WinHTTP step and blocks in wait until on_status reports it.
// The session and the header lines are prepared by Client::create and reused, while `target` is
// rewritten by each exchange without a lock, so requests on one client must not overlap.
struct Client::Impl {
    Options options;
    Internet session;
    bool system_resolves_proxy = false;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY was accepted
    // Complete lines, "name: value" with the line break, built and checked once in Client::create.
    std::vector<std::wstring> header_lines;
    std::string target;  // "host port N" of the exchange under way, for messages

    // What ends a request early, checked whenever the waiting thread wakes.
    struct Watch {
        // Set once per perform, so the total time-out spans all redirects of a request.
        Clock::time_point start = Clock::now();
        // Start of the current stall window; wait begins a new window whenever slow_time has
        // passed.
        Clock::time_point window_start = start;
        std::uint64_t window_bytes = 0;
    };

    // The proxy for one address where the system cannot choose it itself: the user's Internet
    // settings (automatic detection, a configuration script, or a named proxy with its bypass list).
    std::optional<std::string> set_proxy(HINTERNET request, const std::wstring& url) {
        // No text returned means "go on", whether or not a proxy was set; a text is an error that
        // ends the request.
        if (system_resolves_proxy) return std::nullopt;
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
        if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;  // no settings: direct
        // The caller owns the three strings in `ie` and has to free them with GlobalFree, on every
        // way out.
        std::unique_ptr<wchar_t, decltype(&GlobalFree)> auto_config(ie.lpszAutoConfigUrl, &GlobalFree);
        std::unique_ptr<wchar_t, decltype(&GlobalFree)> named(ie.lpszProxy, &GlobalFree);
        std::unique_ptr<wchar_t, decltype(&GlobalFree)> bypass(ie.lpszProxyBypass, &GlobalFree);
        WINHTTP_PROXY_INFO chosen{};
        bool found = false;
        if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
            WINHTTP_AUTOPROXY_OPTIONS auto_options{};
            if (ie.fAutoDetect) {
                auto_options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                auto_options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            if (ie.lpszAutoConfigUrl) {
                auto_options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                auto_options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
            }
            auto_options.fAutoLogonIfChallenged = TRUE;
            // The script is run on a session of its own: the request's session is asynchronous.
            Internet resolver(WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
            // If detection or the script fails, `found` stays false and the named proxy from the
            // settings is tried next.
            if (resolver && WinHttpGetProxyForUrl(resolver.get(), url.c_str(), &auto_options, &chosen)) found = true;
        }
        // Ownership is taken before `chosen` may be pointed at the strings of `ie` below. Taken
        // later, those strings would get a second owner and be freed twice.
        std::unique_ptr<wchar_t, decltype(&GlobalFree)> chosen_proxy(chosen.lpszProxy, &GlobalFree);
        std::unique_ptr<wchar_t, decltype(&GlobalFree)> chosen_bypass(chosen.lpszProxyBypass, &GlobalFree);
        if (!found && ie.lpszProxy) {
            chosen.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            chosen.lpszProxy = ie.lpszProxy;
            chosen.lpszProxyBypass = ie.lpszProxyBypass;
            found = true;
        }
        // Nothing configured: the request keeps the session's no-proxy setting and connects
        // directly.
        if (!found) return std::nullopt;
        if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &chosen, sizeof chosen))
            return "cannot use the system's proxy: " + winhttp_text(GetLastError());
        return std::nullopt;
    }

    // Waits until the step has been reported, the request failed, or something ends it.
    std::expected<void, std::string> wait(Call& call, Watch& watch, Call::Step step, HINTERNET& request) {
        std::unique_lock lock(call.mutex);
        for (;;) {
            // Looked at before the limits, so a failure WinHTTP has already reported is not hidden
            // behind a time-out text.
            if (call.step == Call::Step::Failed) {
                DWORD error = call.error;
                DWORD flags = call.certificate_flags;
                lock.unlock();
                // With flags the exact certificate problems can be named. Without them the same
                // code falls through to the general secure-connection text below.
                if (error == ERROR_WINHTTP_SECURE_FAILURE && flags)
                    return std::unexpected("the certificate of " + target +
                                           " is not accepted: " + certificate_problems(flags));
                if (error == ERROR_WINHTTP_CANNOT_CONNECT)
                    return std::unexpected("Failed to connect to " + target + ": " + winhttp_text(error));
                if (is_secure_error(error))
                    return std::unexpected("the secure connection to " + target + " failed: " + winhttp_text(error));
                return std::unexpected(winhttp_text(error));
            }
            if (call.step == step) return {};
            const auto now = Clock::now();
            std::optional<std::string> ended;
            // The first reason found is kept: a stop request goes before the time-out, and the
            // time-out before the stall check.
            if (options.cancel.stop_requested()) ended = "request cancelled";
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.start);
            if (!ended && options.timeout.count() > 0 && elapsed >= options.timeout)
                ended = "Operation timed out after " + std::to_string(elapsed.count()) + " milliseconds";
            // Only body bytes count towards the window, so a server that sends no head for the
            // whole slow_time is ended here as well. A slow_time of 0 switches the check off.
            if (!ended && options.slow_time.count() > 0 && now - watch.window_start >= options.slow_time) {
                // The rate is at least 1, so a slow_rate of 0 still ends a transfer that stands
                // still. With a rate of 100 and a slow_time of 30 a window needs 3000 bytes; 2999
                // end the request.
                const long rate = std::max(1L, options.slow_rate);
                if (watch.window_bytes < static_cast<std::uint64_t>(rate) * options.slow_time.count())
                    ended = too_slow(rate, static_cast<long>(options.slow_time.count()));
                watch.window_start = now;
                watch.window_bytes = 0;
            }
            if (ended) {
                // abandon takes the same mutex, and on_status needs it to report the closing, so
                // it must be free by now.
                lock.unlock();
                abandon(call, request);
                return std::unexpected(*ended);
            }
            // Waits release the lock so that on_status can report. The limit of 100 ms bounds how
            // late a stop request or an expired limit is noticed when nothing is reported, and a
            // wake without cause only runs the checks again.
            call.changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    // Closing the handle cancels whatever WinHTTP is doing for it; the call's state stays alive
    // until WinHTTP says the handle is closed, which is waited for only briefly.
    static void abandon(Call& call, HINTERNET& request) {
        // The handle is set to null through the reference once closed. When wait has already given
        // the request up, the Closer in exchange therefore does nothing.
        if (!request) return;
        WinHttpCloseHandle(request);
        request = nullptr;
        std::unique_lock lock(call.mutex);
        // The predicate is tested first, so a closing reported before this line is not missed.
        // After two seconds the caller goes on, and the holder keeps the state alive for the late
        // report.
        call.changed.wait_for(lock, std::chrono::seconds(2), [&] { return call.closed; });
    }

    // One exchange with one server: sends the request and reads the head, and the body as the
    // mode wants it. `next` receives the Location of a redirect to follow.
    std::expected<Response, std::string> exchange(const std::string& url, Mode mode, const BodySink* sink, Watch& watch,
                                                  bool may_redirect, std::string& next) {
        auto parts = crack(url);
        if (!parts) return std::unexpected(url + ": " + winhttp_text(parts.error()));
        target = platform::to_utf8(parts->host) + " port " + std::to_string(parts->port);
        // Declared before the Closer, so it is destroyed after it and the request is closed before
        // its connection.
        Internet connection(WinHttpConnect(session.get(), parts->host.c_str(), parts->port, 0));
        if (!connection) return std::unexpected(winhttp_text(GetLastError()));
        HINTERNET request = WinHttpOpenRequest(connection.get(), L"GET", parts->path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (!request) return std::unexpected(winhttp_text(GetLastError()));
        auto call = std::make_shared<Call>();
        // A context value is just an integer to WinHTTP and cannot count references, so a
        // shared_ptr on the heap stands behind it and holds one reference until the handle has
        // closed.
        auto* holder = new std::shared_ptr<Call>(call);  // released by the handle-closing callback
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
        if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            // The context was not set, so the closing report comes without one and on_status
            // returns early. The holder has to be deleted here instead.
            delete holder;
            WinHttpCloseHandle(request);
            return std::unexpected(winhttp_text(GetLastError()));
        }
        // Closes the request on each return from here on, after success too. It is created once
        // the context is set, because from then on the closing report releases the holder.
        struct Closer {
            Call& call;
            HINTERNET& request;
            ~Closer() { abandon(call, request); }
        } closer{*call, request};

        // WinHTTP returns a 3xx answer as it is, so that perform can check the new address before
        // anything is sent to it.
        DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
            !WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
            return std::unexpected(winhttp_text(GetLastError()));
        if (auto failed = set_proxy(request, platform::to_wide(url))) return std::unexpected(*failed);
        // ADD with REPLACE overwrites a header of the same name and adds it if there is none.
        for (const std::wstring& line : header_lines)
            if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return std::unexpected("cannot add the request header " + platform::to_utf8(line) + ": " +
                                       winhttp_text(GetLastError()));

        // Runs one asynchronous step: clears the last report, starts the operation through
        // `begin`, then waits for the report that ends it.
        auto start = [&](Call::Step step, auto&& begin) -> std::expected<void, std::string> {
            {
                // The reset has to come before `begin`. The report may arrive before `begin`
                // returns, and a later reset would wipe it out and leave wait without its step.
                std::lock_guard lock(call->mutex);
                call->step = Call::Step::None;
            }
            if (!begin()) {
                // Read before anything else can change the thread's last error.
                DWORD error = GetLastError();
                std::lock_guard lock(call->mutex);
                // If the callback has already reported a failure, its error is kept.
                if (call->step != Call::Step::Failed) {
                    call->step = Call::Step::Failed;
                    call->error = error;
                }
            }
            return wait(*call, watch, step, request);
        };
        if (auto sent = start(Call::Step::Sent,
                              [&] {
                                  return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                            WINHTTP_NO_REQUEST_DATA, 0, 0, context);
                              });
            !sent)
            return std::unexpected(sent.error());
        if (auto head = start(Call::Step::Head, [&] { return WinHttpReceiveResponse(request, nullptr); }); !head)
            return std::unexpected(head.error());

        Response response;
        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return std::unexpected("the server sent no response head");
        response.status = static_cast<int>(status);
        // The first query has no buffer and fails on purpose, leaving the needed size in bytes,
        // terminator included. The second fills the buffer and sets the size without the
        // terminator, so the resize cuts it off.
        size = 0;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                            WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(size / sizeof(wchar_t), L'\0');
        if (size && WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                        raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(size / sizeof(wchar_t));
            std::string head = head_bytes(raw);
            std::string_view rest = head;
            // The first line of the raw head is the status line, such as "HTTP/1.1 200 OK", and
            // not a header.
            bool status_line = true;
            while (!rest.empty()) {
                auto end = rest.find("\r\n");
                std::string_view line = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
                if (status_line) status_line = false;
                else add_header_line(response.headers, line);
            }
        }

        // 304 says "not modified" and names no new address. A 3xx answer without a usable Location
        // is not followed either and is treated below as the final answer.
        if (may_redirect && status >= 300 && status < 400 && status != 304) {
            if (auto location = response.header("Location"); location && !location->empty()) {
                // A non-empty `next` is what tells perform to go on; the body of the redirect is
                // never read.
                next = std::string(*location);
                return response;
            }
        }
        // The final head: a streaming caller may look at it (and stop) before any body byte.
        if (mode == Mode::Streamed && options.on_head)
            if (auto checked = options.on_head(response); !checked) return std::unexpected(checked.error());
        // Integer division keeps the hundreds: 206 / 100 is 2, so its body is streamed, while a
        // 404 in Streamed mode comes back without a body and the sink is not called.
        const bool wants_body = mode == Mode::Full || (mode == Mode::Streamed && status / 100 == 2);
        if (!wants_body) return response;
        // Refuses by the announced length before any body byte is read. The count in the loop
        // below covers answers that announce none or send more.
        if (options.body_limit)
            if (auto refused = announced_over_limit(response, *options.body_limit)) return std::unexpected(*refused);

        std::uint64_t body_bytes = 0;
        for (;;) {
            if (auto more = start(Call::Step::Data, [&] { return WinHttpQueryDataAvailable(request, nullptr); }); !more)
                return std::unexpected(more.error());
            DWORD available = 0;
            {
                std::lock_guard lock(call->mutex);
                available = call->available;
            }
            // Zero bytes available means the body is complete.
            if (available == 0) break;
            // Never asks for more than the buffer holds. With 100000 bytes available it reads at
            // most 65536, and the next round asks for the rest.
            DWORD ask = std::min<DWORD>(available, static_cast<DWORD>(call->buffer.size()));
            if (auto read = start(Call::Step::Read,
                                  [&] { return WinHttpReadData(request, call->buffer.data(), ask, nullptr); });
                !read)
                return std::unexpected(read.error());
            DWORD got = 0;
            {
                std::lock_guard lock(call->mutex);
                got = call->read;
            }
            if (got == 0) break;
            watch.window_bytes += got;
            body_bytes += got;
            // Checked before the chunk is passed on, so the sink and the response never receive
            // bytes beyond the limit.
            if (options.body_limit && body_bytes > options.body_limit->max_bytes)
                return std::unexpected(options.body_limit->too_large(body_bytes));
            // Points into the shared buffer, which the next read overwrites; a sink that wants to
            // keep the bytes has to copy them.
            std::string_view chunk(call->buffer.data(), got);
            if (mode == Mode::Full) {
                response.body.append(chunk);
            } else if (sink) {
                if (auto written = (*sink)(chunk); !written) return std::unexpected(written.error());
            }
        }
        return response;
    }

    // Follows redirects until an answer without a next address, an error or the limit. The scheme
    // is checked for the first address here and for each redirect before it is requested.
    std::expected<Response, std::string> perform(const std::string& url, Mode mode, const BodySink* sink) {
        if (!is_https(url)) return std::unexpected(refused_scheme(url));
        Watch watch;
        std::string current(trim_blanks(url));
        for (long redirects = 0;; ++redirects) {
            std::string next;
            // With max_redirects 0 a 3xx answer is handed to the caller as an ordinary response,
            // not as an error.
            const bool may_redirect = options.max_redirects != 0;
            auto response = exchange(current, mode, sink, watch, may_redirect, next);
            if (!response || next.empty()) return response;
            if (!is_https_or_relative(next)) return std::unexpected(refused_redirect(url, next));
            // `redirects` counts those already followed. With a limit of 2, the exchanges 0 and 1
            // may redirect, and a redirect from exchange 2 is refused, so at most three requests
            // are sent.
            if (redirects >= options.max_redirects) return std::unexpected(too_many_redirects(options.max_redirects));
            // A relative address refers to the URL that sent it, not to the one the caller asked
            // for.
            current = resolve_location(current, next);
        }
    }
};

// These members are defined here because unique_ptr needs the complete Impl to destroy it.
Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(Options options) {
    // Fails openly, so that a caller does not believe the file is in effect.
    if (options.extra_ca_file)
        return std::unexpected("an extra CA file (" + path_to_utf8(*options.extra_ca_file) +
                               ") is not used on Windows: add the CA to the user's Root certificate store instead");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    // Windows 8.1 and later choose the proxy per request from the system's settings, WPAD and
    // PAC scripts included; older systems refuse the access type and the user's Internet
    // settings are read for each request instead (Impl::set_proxy).
    impl->session.reset(WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    // Has to be read between the two attempts: only the success of the first means that the system
    // picks the proxy, and set_proxy does nothing when this is true.
    impl->system_resolves_proxy = impl->session != nullptr;
    if (!impl->session)
        impl->session.reset(WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!impl->session) return std::unexpected("WinHTTP cannot open a session: " + winhttp_text(GetLastError()));
    HINTERNET session = impl->session.get();
    // Request handles inherit the callback from the session when they are created, so it is set
    // before the first request.
    if (WinHttpSetStatusCallback(session, &on_status, callback_events, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return std::unexpected("WinHTTP cannot report progress: " + winhttp_text(GetLastError()));
    // Sending and receiving wait as long as the time-out and the stall limit allow: both are
    // watched by the waiting thread.
    const int connect = static_cast<int>(timeout_ms(impl->options.connect_timeout, 60000));
    // The values are for resolving, connecting, sending and receiving, and 0 means no limit. An
    // unset connect time-out becomes 60000 ms.
    if (!WinHttpSetTimeouts(session, 0, connect, 0, 0))
        return std::unexpected("WinHTTP refuses the time-outs: " + winhttp_text(GetLastError()));
    for (const auto& [name, value] : impl->options.headers) {
        // A line break would end the header early and let the rest be sent as another header, and
        // a colon in the name would move part of it into the value.
        if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected("the request header " + name + " cannot be sent: it holds a line break or a colon");
        impl->header_lines.push_back(platform::to_wide(name + ": " + value + "\r\n"));
    }
    return Client(std::move(impl));
}

std::expected<Response, std::string> Client::get(const std::string& url) {
    return impl_->perform(url, Mode::Full, nullptr);
}

std::expected<Response, std::string> Client::get_head(const std::string& url) {
    return impl_->perform(url, Mode::Head, nullptr);
}

// The sink is passed by address and needs to live only during this call, since perform returns
// after the last chunk.
std::expected<Response, std::string> Client::get_streamed(const std::string& url, const BodySink& sink) {
    return impl_->perform(url, Mode::Streamed, &sink);
}

// Takes a URL apart and puts it together in one fixed form, without any network access: lower-case
// scheme, no default port, a path of at least "/" and no dot segments. It accepts http too; the
// https rule belongs to perform.
std::expected<std::string, std::string> normalize_url(const std::string& url) {
    const std::wstring wide = platform::to_wide(url);
    URL_COMPONENTS all{};
    all.dwStructSize = sizeof all;
    // Asks for the user name and password as well, which crack leaves out, so that they survive
    // the rebuild. The pointers lead into `wide`, which has to live until the end.
    all.dwSchemeLength = all.dwHostNameLength = all.dwUrlPathLength = all.dwExtraInfoLength = all.dwUserNameLength =
        all.dwPasswordLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &all))
        return std::unexpected(winhttp_text(GetLastError()));
    std::string scheme = platform::to_utf8(std::wstring_view(all.lpszScheme, all.dwSchemeLength));
    // The unsigned char matters, because std::tolower is undefined for negative values.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string out = scheme + "://";
    if (all.dwUserNameLength) {
        out += platform::to_utf8(std::wstring_view(all.lpszUserName, all.dwUserNameLength));
        if (all.dwPasswordLength)
            out += ":" + platform::to_utf8(std::wstring_view(all.lpszPassword, all.dwPasswordLength));
        out += "@";
    }
    out += platform::to_utf8(std::wstring_view(all.lpszHostName, all.dwHostNameLength));
    // nPort is filled in even when the URL names no port, so the default is recognised by value:
    // 443 is dropped for https, while 8443, or 443 with http, is written out.
    const bool default_port = (all.nScheme == INTERNET_SCHEME_HTTPS && all.nPort == INTERNET_DEFAULT_HTTPS_PORT) ||
                              (all.nScheme == INTERNET_SCHEME_HTTP && all.nPort == INTERNET_DEFAULT_HTTP_PORT);
    if (!default_port) out += ":" + std::to_string(all.nPort);
    std::string path = platform::to_utf8(std::wstring_view(all.lpszUrlPath, all.dwUrlPathLength));
    out += path.empty() ? "/" : remove_dot_segments(path);
    // Query and fragment are both kept here, unlike in crack, which builds what is sent to the
    // server.
    out += platform::to_utf8(std::wstring_view(all.lpszExtraInfo, all.dwExtraInfoLength));
    return out;
}

}  // namespace quorvel::http
