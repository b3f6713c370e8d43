// The WinHTTP client against the real HTTPS test server on 127.0.0.1 (started beside Wine by
// tests/windows/with_https_server.sh): refused while its test CA is unknown, trusted once the CA
// is in the user's Root store, and then every rule the libcurl client keeps on Linux.
#include <windows.h>

#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <thread>

#include "check.h"
#include "platform/http_client.h"

// The cases name only the options they care about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::wincheck {
namespace {

using namespace std::chrono_literals;

// An unset variable becomes an empty string, as a std::string must not be built from a null
// pointer. Callers test for empty.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The server reads routes.json afresh for every request.
const char* const routes = R"({
  "/m": {"status": 201, "headers": [["X-One", "1"], ["x-one", "2"], ["X-Two", "  spaced\t"],
         ["ETag", "\"v1\""], ["Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"]], "body": "payload"},
  "/echo": {"echo_headers": true},
  "/a": {"status": 301, "headers": [["Location", "/b"], ["X-Hop", "a"]], "body": "moved"},
  "/b": {"status": 307, "headers": [["Location", "https://localhost:PORT/c?q=1"]]},
  "/c": {"headers": [["X-Final", "yes"]], "body": "here"},
  "/loop": {"status": 302, "headers": [["Location", "/loop"]]},
  "/to-http": {"status": 302, "headers": [["Location", "http://127.0.0.1:PORT/c"]]},
  "/to-file": {"status": 302, "headers": [["Location", "file:///C:/windows/win.ini"]]},
  "/never": {"hang": true},
  "/announced": {"body_size": 1099511627776, "hang_after_head": true},
  "/unannounced": {"body_size": 67108864, "no_content_length": true},
  "/fits": {"body_size": 1000},
  "/head": {"status": 503, "headers": [["Date", "Sun, 06 Nov 1994 08:49:37 GMT"]], "body": "body", "hang_after_head": true},
  "/gone": {"status": 404, "body": "error page", "hang_after_head": true},
  "/big": {"body_size": 3145745},
  "/slow": {"body": "late but moving", "delay_ms": 300}
})";

// Counts whole lines of the server's log: the newline after the path and the line start before it
// must both match, so "/c" does not count "GET /c?q=1". The log is not cleared between cases, so
// the result is a running total, and a case that reuses a path has to compare with an earlier
// count.
int count_requests(const std::filesystem::path& dir, const std::string& path) {
    std::string log = read_text(dir / "requests.log");
    const std::string line = "GET " + path + "\n";
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        if (at == 0 || log[at - 1] == '\n') ++n;
    return n;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The test CA into (or out of) the current user's Root store: the store WinHTTP's certificate
// check reads, as an administrator's certutil -user -addstore Root would fill it.
bool trust_test_ca(const std::filesystem::path& pem_file, bool trust) {
    const std::string pem = read_text(pem_file);
    // The decoder is called twice: with no buffer it reports the size needed, then it fills a
    // buffer of that size.
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
        return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return false;
    PCCERT_CONTEXT added = nullptr;
    // Removal adds the certificate too, since deleting needs a context that belongs to the store.
    // Replacing an existing entry makes this work whether or not the CA is already there, and
    // leaves a single copy to delete.
    bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added);
    // The delete releases the context even when it fails, so the other branch must not run after
    // it; that would free the context twice.
    if (ok && !trust) ok = CertDeleteCertificateFromStore(added);  // frees the context
    else if (added) CertFreeCertificateContext(added);
    CertCloseStore(store, 0);
    return ok;
}

// Whether a store opened now holds the certificate: what a new process's chain engine reads.
bool store_shows(const std::filesystem::path& pem_file) {
    const std::string pem = read_text(pem_file);
    DWORD size = 0;
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                         nullptr);
    std::vector<BYTE> der(size);
    // The first call's result is not looked at: a file that is missing or holds no certificate
    // leaves size at 0, and that ends here as "not found".
    if (!size || !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                       der.data(), &size, nullptr, nullptr))
        return false;
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!wanted) return false;
    bool found = false;
    // Up to 50 looks with 100 ms between them, about 4.9 s of waiting at most. The store is opened
    // anew for each look, and an open that fails just uses up one of them.
    for (int attempt = 0; attempt < 50 && !found; ++attempt) {
        if (attempt > 0) Sleep(100);
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root");
        if (!store) continue;
        // The search is for this exact certificate, so another CA with the same name does not
        // count as found.
        if (PCCERT_CONTEXT in_store =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)) {
            found = true;
            CertFreeCertificateContext(in_store);
        }
        CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(wanted);
    return found;
}

// The trusted process's exit code when its very first request failed the secure channel.
constexpr DWORD first_handshake_failed = 75;

// The detail printed beside a check. "no error" is what shows when a request that should have
// failed went through.
std::string error_of(const std::expected<http::Response, std::string>& r) { return r ? "no error" : r.error(); }

// The folder is shared with the server: this side puts routes.json there and reads ca.pem and
// requests.log from it. The base address has no slash at its end, so paths are appended with their
// own.
struct Server {
    std::string port;
    std::filesystem::path dir;
    std::string base;  // by name: Wine checks a certificate's DNS names, not its IP addresses
};

// Without a port there is nothing to ask and the caller leaves at once. A missing ca.pem fails the
// check as well, but the server is still returned.
std::optional<Server> server() {
    Server s{env("QUORVEL_TEST_HTTPS_PORT"), env("QUORVEL_TEST_HTTPS_DIR"), {}};
    check(!s.port.empty() && std::filesystem::exists(s.dir / "ca.pem"),
          "the HTTPS test server is running (tests/windows/with_https_server.sh)", "port '" + s.port + "'");
    if (s.port.empty()) return std::nullopt;
    s.base = "https://localhost:" + s.port;
    return s;
}

// A client that cannot be made is recorded as a failed check here, with its reason, so the caller
// has only the empty optional to deal with.
std::optional<http::Client> make(http::Options options) {
    auto client = http::Client::create(std::move(options));
    if (!client) check(false, "a client is made", client.error());
    if (!client) return std::nullopt;
    return std::move(*client);
}

// Runs this program again for the named groups and waits for it; its lines join ours.
DWORD run_groups_in_new_process(std::initializer_list<const wchar_t*> groups) {
    // The program path and each group name are quoted because the names contain spaces. The string
    // is not const, since CreateProcessW may write into the command line it is given.
    std::wstring command = L"\"" + (program_dir() / L"windows_platform_check.exe").wstring() + L"\"";
    for (const wchar_t* group : groups) command += L" \"" + std::wstring(group) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // A failed start returns the system error with the top bit set, such as 0x80000002 for error
    // 2, so it cannot be taken for exit code 0 or for first_handshake_failed.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError() | 0x80000000u;
    // If the two minutes run out, the exit code read next is STILL_ACTIVE (259). That is not 0, so
    // a child that hangs fails the caller's check.
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

// Trust comes from the system's store alone. Wine's certificate chain engine reads the Root
// store once per process, so the cases with the CA trusted run in a process of their own.
void http_cases() {
    auto s = server();
    if (!s) return;
    // The port is known only at run time, so it is filled in here. The text goes to a temporary
    // name and is then renamed over routes.json, so the server does not read a half-written file.
    write_text(s->dir / "routes.tmp", replace_all(routes, "PORT", s->port));
    MoveFileExW((s->dir / "routes.tmp").c_str(), (s->dir / "routes.json").c_str(), MOVEFILE_REPLACE_EXISTING);
    // This has to come before the CA goes into the store, as the refusal is what is being tested.
    if (auto client = make({.timeout = 10s})) {
        auto refused = client->get(s->base + "/m");
        check(
            !refused && refused.error().starts_with("the secure connection to localhost port " + s->port + " failed: "),
            "a server whose CA is not in the store is refused", error_of(refused));
        // The handshake fails before any HTTP is sent, so the server's log must hold no line for
        // this path.
        check(count_requests(s->dir, "/m") == 0, "nothing was asked of it");
    }
    auto extra = http::Client::create({.extra_ca_file = s->dir / "ca.pem"});
    check(!extra && extra.error().find("Root certificate store") != std::string::npos,
          "an extra CA file is refused with the way to trust it", extra ? "made" : extra.error());
    check(trust_test_ca(s->dir / "ca.pem", true), "the test CA goes into the user's Root store");
    check(store_shows(s->dir / "ca.pem"), "a fresh look at the store finds it");
    // Both groups need the CA, so they run one after the other in the same child, started once the
    // store holds it.
    const auto trusted_run = [] {
        return run_groups_in_new_process(
            {L"HTTPS with the test CA trusted", L"installer downloads with the test CA trusted"});
    };
    // Wine's first handshake of a process has been seen to fail as untrusted (12157) although
    // the store held the CA, in two processes two seconds apart, and not in a later run; the
    // cause is not known. Such a process says so and stops before its cases; two more
    // processes, after a pause each, decide. Every try is logged, and failing them all fails
    // as any other failure would.
    DWORD code = trusted_run();
    // Three runs at most: the first, one after 3 s and one after a further 8 s. Any other exit
    // code ends the loop, so a case that really fails is not tried again.
    for (DWORD pause : {3000, 8000}) {
        if (code != first_handshake_failed) break;
        std::printf("note: the trusted process's first handshake failed; a new one in %lu ms\n",
                    static_cast<unsigned long>(pause));
        // The child writes to the same output, so a note still in this process's buffer would
        // appear after the child's lines.
        std::fflush(stdout);
        Sleep(pause);
        code = trusted_run();
    }
    check(code == 0, "with the CA trusted, every case passes (in a process of its own)",
          "exit code " + std::to_string(code));
    // Nothing returns early once the CA is in the store, so this is reached after failed runs too
    // and the user's store does not keep a test CA.
    check(trust_test_ca(s->dir / "ca.pem", false), "the test CA leaves the store again");
}

// Several checks compare totals from the server's log, such as 2 for "/c?q=1" and 11 for "/loop",
// so another request to one of these paths changes what they must expect. A process that gives up
// at its first handshake leaves before those requests, so a further try does not add to the
// totals.
void http_trusted_cases() {
    auto s = server();
    if (!s) return;
    const std::filesystem::path& dir = s->dir;
    const std::string& port = s->port;
    const std::string& base = s->base;
    // This client is used again further down, so those requests carry the same headers, Range
    // included, and their cases still expect whole bodies.
    auto client =
        make({.timeout = 10s,
              .headers = {{"Accept", "application/json"}, {"If-None-Match", "\"v1\""}, {"Range", "bytes=100-"}}});
    if (!client) return;
    {
        auto r = client->get(base + "/m");
        // Only a failed secure channel on the very first request leads to a new process. Any other
        // error goes on to the check below and fails there.
        if (!r && r.error().starts_with("the secure connection to localhost port " + port + " failed: ")) {
            std::printf(
                "note: the first handshake failed (%s), the CA %s in this process's view of the store; "
                "this process ends for a new one\n",
                r.error().c_str(), store_shows(dir / "ca.pem") ? "is" : "is not");
            // ExitProcess is not the C runtime's exit(), so the note is written out by hand first.
            std::fflush(stdout);
            ExitProcess(first_handshake_failed);
        }
        check(r && r->status == 201 && r->body == "payload", "accepted once the CA is trusted: status and body",
              r ? std::to_string(r->status) + " " + r->body : r.error());
        if (r) {
            // The route sends X-One twice, as "1" and "2". Both stay in the list, while header()
            // gives the first. The size is tested before the indexing, and with >= because the
            // server may add headers to the five of the route.
            check(r->headers.size() >= 5 && r->headers[0].name == "X-One" && r->headers[1].value == "2" &&
                      r->header("X-ONE") == "1" && r->header("x-two") == "spaced",
                  "every response header, in order, names compared without case, values trimmed");
            check(r->header("etag") == "\"v1\"" && r->header("Last-Modified") == "Sun, 06 Nov 1994 08:49:37 GMT",
                  "validators are read like any header");
        }
        // This route answers with the request's own headers as its body, so the text shows what
        // really went over the wire, including that no cookie was added.
        auto echo = client->get(base + "/echo");
        const std::string sent = echo ? echo->body : echo.error();
        check(sent.find("Accept: application/json") != std::string::npos &&
                  sent.find("If-None-Match: \"v1\"") != std::string::npos &&
                  sent.find("Range: bytes=100-") != std::string::npos && sent.find("Cookie") == std::string::npos,
              "the extra request headers are sent as given", sent);
    }
    {
        // The path is /a (301, relative), /b (307, absolute), then /c?q=1. X-Hop belongs to /a's
        // answer, so finding it would mean that headers of an earlier hop leaked into the result.
        auto full = client->get(base + "/a");
        auto head = client->get_head(base + "/a");
        check(full && full->status == 200 && full->body == "here" && full->header("X-Final") == "yes" &&
                  !full->header("X-Hop"),
              "a relative and an absolute redirect are followed; only the final response is reported", error_of(full));
        check(head && head->status == 200 && head->body.empty(), "a head-only request follows redirects too",
              error_of(head));
        // One from get() and one from get_head(). The count looks for GET lines, so it also shows
        // that a head-only request is sent as a GET.
        check(count_requests(dir, "/c?q=1") == 2, "the final address was asked for once per request");
        // The first request and ten followed redirects make 11 lines in the log. The eleventh
        // answer redirects once more, and that one is not followed.
        auto loop = client->get_head(base + "/loop");
        check(!loop && loop.error() == "Maximum (10) redirects followed" && count_requests(dir, "/loop") == 11,
              "ten redirects are followed, the eleventh is refused", error_of(loop));
    }
    {
        // The error texts are compared whole, so they fix the wording and also which address is
        // named: the one asked for, or the redirect's source and target.
        struct Case {
            std::string url, error, what;
        } cases[] = {
            {"http://127.0.0.1:" + port + "/c",
             "refused http://127.0.0.1:" + port + "/c: only https:// addresses are allowed",
             "a plain-http address is refused before anything is sent"},
            {base + "/to-http",
             "refused the redirect from " + base + "/to-http to http://127.0.0.1:" + port +
                 "/c: only https:// addresses are allowed",
             "a redirect to http is refused"},
            {base + "/to-file",
             "refused the redirect from " + base +
                 "/to-file to file:///C:/windows/win.ini: only https:// addresses are allowed",
             "a redirect to a file is refused"},
        };
        for (const Case& c : cases) {
            auto r = client->get(c.url);
            check(!r && r.error() == c.error, c.what, error_of(r));
        }
        // The refused http addresses both end in /c. The earlier /c?q=1 requests do not disturb
        // this, as count_requests matches the whole line.
        check(count_requests(dir, "/c") == 0, "no plain-http request reached the server");
    }
    {
        // The route hangs without answering, so the 1 s limit is what ends the request. The 5 s
        // bound leaves room for a slow machine.
        auto quick = make({.timeout = 1s});
        const auto start = std::chrono::steady_clock::now();
        auto r = quick->get(base + "/never");
        const auto took = std::chrono::steady_clock::now() - start;
        check(!r && r.error().find("timed out") != std::string::npos && took < 5s,
              "a server that never answers is cut at the time-out", error_of(r));
        // Nothing is expected to listen on this port. The shortened word matches both "Connect"
        // and "connect".
        auto closed = quick->get("https://127.0.0.1:9/");
        check(!closed && closed.error().find("onnect") != std::string::npos, "a refused connection says so",
              error_of(closed));
    }
    {
        std::stop_source stop;
        auto cancellable = make({.cancel = stop.get_token()});
        // The time-out case above already asked for /never, so the stopper waits for the count to
        // rise above this value and not just above 0.
        const int before = count_requests(dir, "/never");
        // The stop is held back until the server has logged the request, so it hits a running
        // request and not one still to be sent. After 500 polls of 10 ms, about 5 s, it stops
        // regardless, which fits within the 8 s bound. The thread joins at the end of the block,
        // before the objects it refers to are destroyed.
        std::jthread stopper([&] {
            for (int i = 0; i < 500 && count_requests(dir, "/never") == before; ++i) std::this_thread::sleep_for(10ms);
            stop.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        auto r = cancellable->get(base + "/never");
        const auto took = std::chrono::steady_clock::now() - start;
        check(!r && r.error() == "request cancelled" && took < 8s, "a stop request cancels a running request",
              error_of(r));
    }
    {
        auto slow = make({.slow_time = 1s});
        // Two kinds of stall: /never sends nothing at all, while /head sends its head and then no
        // body.
        for (const char* path : {"/never", "/head"}) {
            auto r = slow->get(base + path);
            check(!r && r.error().find("too slow") != std::string::npos,
                  std::string("a stalled transfer is given up: ") + path, error_of(r));
        }
        // The answer comes after 300 ms, well inside the 1 s limit, so a pause alone must not
        // count as a stall.
        auto late = slow->get(base + "/slow");
        check(late && late->body == "late but moving", "an answer that comes within the stall limit arrives",
              error_of(late));
    }
    {
        http::Options options{.timeout = 20s};
        options.body_limit =
            http::BodyLimit{1000, [](std::uint64_t size) { return "too large: " + std::to_string(size); }};
        auto limited = make(options);
        // The head announces 1 TiB and the server then hangs. A client that waited for the body
        // would end with the 20 s time-out and a different error.
        auto announced = limited->get(base + "/announced");
        check(!announced && announced.error() == "too large: 1099511627776",
              "a body announced over the limit is refused at the head", error_of(announced));
        // With no length in the head, the 64 MiB body can only be measured as it arrives. The sink
        // must get no byte beyond the 1000 allowed, and just the start of the error is compared
        // because the size it names depends on how the data was split.
        std::uint64_t streamed = 0;
        auto unannounced = limited->get_streamed(base + "/unannounced", [&](std::string_view chunk) {
            streamed += chunk.size();
            return std::expected<void, std::string>();
        });
        check(!unannounced && unannounced.error().starts_with("too large: ") && streamed <= 1000,
              "an unannounced body is cut once it passes the limit", error_of(unannounced));
        // The limit itself is allowed: 1000 bytes pass with a limit of 1000.
        auto fits = limited->get(base + "/fits");
        check(fits && fits->body.size() == 1000, "a body of exactly the limit arrives", error_of(fits));
    }
    {
        auto head = client->get_head(base + "/head");
        check(head && head->status == 503 && head->header("date") == "Sun, 06 Nov 1994 08:49:37 GMT" &&
                  head->body.empty(),
              "a head-only request does not wait for the body", error_of(head));
        // A 404 is still an answer, so the call succeeds and reports the status. The flag shows
        // that the error body was kept from the sink, which could otherwise store it as if it were
        // the file.
        bool called = false;
        auto gone = client->get_streamed(base + "/gone", [&](std::string_view) {
            called = true;
            return std::expected<void, std::string>();
        });
        check(gone && gone->status == 404 && !called, "an error page never reaches the sink", error_of(gone));
        std::string received;
        auto big = client->get_streamed(base + "/big", [&](std::string_view chunk) {
            received.append(chunk);
            return std::expected<void, std::string>();
        });
        // The size catches lost or doubled data and the samples catch data out of place. Byte i
        // must be i % 256, and as 4099 % 256 is 3, each sample expects a value 3 higher than the
        // last (0, 3, 6 and so on), so the 768 samples do not keep testing the same value.
        bool pattern = received.size() == 3145745;
        for (std::size_t i = 0; pattern && i < received.size(); i += 4099)
            pattern = static_cast<unsigned char>(received[i]) == i % 256;
        check(big && big->status == 200 && pattern, "a streamed body arrives whole and in order", error_of(big));
        // The sink fails once it has been given more than 100,000 of about 3.1 million bytes, so
        // the transfer is cut in the middle. Its own text must come back unchanged.
        std::size_t taken = 0;
        auto stopped =
            client->get_streamed(base + "/big", [&](std::string_view chunk) -> std::expected<void, std::string> {
                taken += chunk.size();
                if (taken > 100000) return std::unexpected(std::string("disk full"));
                return {};
            });
        check(!stopped && stopped.error() == "disk full", "a sink's error stops the transfer and is the error",
              error_of(stopped));
    }
    // A code without a known phrase gives an empty text and not an error.
    check(http::reason_phrase(404) == "Not Found" && http::reason_phrase(299).empty(), "reason phrases are shared");
    // An empty path becomes "/", and "/a/./b/../c" shrinks to "/a/c" while port and query stay. An
    // address without scheme and host gives no value.
    check(http::normalize_url("https://Example.com") == "https://Example.com/" &&
              http::normalize_url("https://h:8443/a/./b/../c?x=1") == "https://h:8443/a/c?x=1" &&
              !http::normalize_url("/relative"),
          "addresses are normalised", http::normalize_url("https://h:8443/a/./b/../c?x=1").value_or("refused"));
}

}  // namespace quorvel::wincheck
