/*
 * Runs the HTTP client against a local HTTPS server whose routes script the status, headers, body,
 * delays and hangs. Each test sets up routes, creates a client that trusts the server's own CA
 * where the connection should succeed, and checks the response or the error text. The server's
 * request counts and connection ports show what really went over the wire, which the response
 * alone cannot tell. Routes that hang turn unwanted waiting into a time-out failure. The tests at
 * the end need no server: they cover reason phrases, URL normalization and the cache of validators
 * for conditional requests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/http_client.h"
#include "support/https_server.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::Route;

// Throws instead of asserting, because googletest's ASSERT macros only work in functions that
// return void. The exception fails the calling test with the client's own error text.
http::Client client_for(const HttpsServer& server, std::chrono::milliseconds timeout = 10s) {
    auto client = http::Client::create({.timeout = timeout, .extra_ca_file = server.ca_file()});
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
}

TEST(HttpClient, GetReturnsStatusHeadersInOrderAndBody) {
    HttpsServer server;
    // The same header is sent twice in different case, and the third value is padded with spaces
    // and a tab. The list must keep both entries in the order sent.
    server.route(
        "/m", {.status = 201, .headers = {{"X-One", "1"}, {"x-one", "2"}, {"X-Two", "  spaced\t"}}, .body = "payload"});
    auto client = client_for(server);
    auto response = client.get(server.url("/m"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "payload");
    // A lookup ignores case and gives the first match, so "1" and not "2"; the second value can
    // still be reached through the list. The padding around "spaced" is gone.
    EXPECT_EQ(response->header("X-ONE"), "1");
    EXPECT_EQ(response->header("x-two"), "spaced");
    EXPECT_EQ(response->header("Date"), std::nullopt);
    ASSERT_GE(response->headers.size(), 3u);
    EXPECT_EQ(response->headers[0].name, "X-One");
    EXPECT_EQ(response->headers[1].value, "2");
}

TEST(HttpClient, FollowsRedirectsAndReportsOnlyTheFinalResponse) {
    HttpsServer server;
    // The first hop has a relative Location and the second an absolute one, so both forms are
    // resolved on the way to /c.
    server.route("/a", {.status = 301, .headers = {{"Location", "/b"}, {"X-Hop", "a"}}, .body = "moved"});
    server.route("/b", {.status = 307, .headers = {{"Location", server.url("/c")}}});
    server.route("/c", {.status = 200, .headers = {{"X-Final", "yes"}}, .body = "here"});
    auto client = client_for(server);
    // Both methods take a URL and return the same kind of response, so member pointers let one
    // loop check them. Each should reach /c once, which makes the count of 2 below.
    for (auto get : {&http::Client::get, &http::Client::get_head}) {
        auto response = (client.*get)(server.url("/a"));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->header("X-Final"), "yes");
        // X-Hop came with the first redirect. Finding it here would mean that headers of
        // intermediate responses had been mixed into the final one.
        EXPECT_EQ(response->header("X-Hop"), std::nullopt);
    }
    EXPECT_EQ(server.count("/c"), 2);
}

TEST(HttpClient, ARedirectWithoutLocationIsTheFinalResponse) {
    HttpsServer server;
    // With no address to go to, the 302 is handed to the caller with its body and is not turned
    // into an error.
    server.route("/a", {.status = 302, .body = "nowhere to go"});
    auto client = client_for(server);
    auto response = client.get(server.url("/a"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->body, "nowhere to go");
}

TEST(HttpClient, StopsAfterTenRedirects) {
    HttpsServer server;
    server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
    auto client = client_for(server);
    auto response = client.get_head(server.url("/loop"));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("redirects"), std::string::npos) << response.error();
    // The first request plus ten followed redirects make 11; the eleventh redirect is the one
    // refused.
    EXPECT_EQ(server.count("/loop"), 11);
}

TEST(HttpClient, RefusesAServerWhoseCertificateDoesNotHoldForTheAddress) {
    HttpsServer untrusted;
    // Its CA is trusted, but the certificate is made out to another host than the one asked for.
    HttpsServer other_name("elsewhere.example");
    struct Case {
        const char* why;
        HttpsServer& server;
        std::optional<std::filesystem::path> ca;
        const char* reason;
    };
    const Case cases[] = {
        {"a CA outside the trust store", untrusted, std::nullopt, "unable to get local issuer certificate"},
        {"a certificate for another name", other_name, other_name.ca_file(),
         "no alternative certificate subject name matches target host name '127.0.0.1'"},
    };
    for (const Case& c : cases) {
        c.server.route("/", {.body = "not for this client"});
        auto client = http::Client::create({.timeout = 10s, .extra_ca_file = c.ca});
        ASSERT_TRUE(client) << c.why;
        auto response = client->get(c.server.url("/"));
        ASSERT_FALSE(response) << c.why;
        EXPECT_NE(response.error().find(c.reason), std::string::npos) << c.why << ": " << response.error();
        // The handshake fails before any request is sent, so the route must not have been hit. A
        // count of 1 would mean the request had gone out to a server that was not verified.
        EXPECT_EQ(c.server.count("/"), 0) << c.why;
    }
}

TEST(HttpClient, RefusesARedirectToAFile) {
    HttpsServer server;
    // A redirect target is chosen by the server, so following this one would let a remote answer
    // read from the local disk.
    server.route("/a", {.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
    auto client = client_for(server);
    auto response = client.get(server.url("/a"));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("file"), std::string::npos) << response.error();
}

TEST(HttpClient, OnlyHttpsIsEverAskedFor) {
    HttpsServer server;
    server.route("/to-http", {.status = 302, .headers = {{"Location", "http://127.0.0.1:9/setup.exe"}}});
    server.route("/to-ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/setup.exe"}}});
    server.route("/to-https", {.status = 302, .headers = {{"Location", "/fine"}}});
    server.route("/fine", {.body = "fine"});
    auto client = client_for(server);
    // The full error text is compared, because it must name the refused address and, for a
    // redirect, also the page that sent it. The upper-case HTTP row shows that the message repeats
    // the URL as it was given.
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(server.port()) + "/fine",
         "refused http://127.0.0.1:" + std::to_string(server.port()) + "/fine: only https:// addresses are allowed"},
        {"HTTP://127.0.0.1:9/x", "refused HTTP://127.0.0.1:9/x: only https:// addresses are allowed"},
        {server.url("/to-http"), "refused the redirect from " + server.url("/to-http") +
                                     " to http://127.0.0.1:9/setup.exe: only https:// addresses are allowed"},
        {server.url("/to-ftp"), "refused the redirect from " + server.url("/to-ftp") +
                                    " to ftp://127.0.0.1/setup.exe: only https:// addresses are allowed"},
    };
    for (const Case& c : cases) {
        auto response = client.get(c.url);
        ASSERT_FALSE(response) << c.url;
        EXPECT_EQ(response.error(), c.error);
    }
    EXPECT_EQ(server.count("/fine"), 0);  // the plain-http URL never reached the server
    // A Location without a scheme takes over the https of the page it came from, so the https-only
    // rule must not refuse it.
    auto relative = client.get(server.url("/to-https"));
    ASSERT_TRUE(relative) << relative.error();
    EXPECT_EQ(relative->body, "fine");
}

TEST(HttpClient, ABodyOverTheLimitIsRefusedWithoutReadingOn) {
    HttpsServer server;
    // Announced: refused on the head. Unannounced: refused once the limit is passed. A server
    // that announces a huge body and then sends nothing shows that nothing is waited for.
    server.route("/announced", {.body_size = 1ull << 40, .hang_after_head = true});
    // With no Content-Length the client cannot know that 64 MiB are coming, so it has to count the
    // bytes as they arrive.
    server.route("/unannounced", {.body_size = 64ull << 20, .no_content_length = true});
    server.route("/fits", {.body = std::string(1000, 'x')});
    http::Options options;
    options.timeout = 20s;
    options.extra_ca_file = server.ca_file();
    // The limit comes with a function that words the error from a size, so the caller decides the
    // text. Here the limit is 1000 bytes.
    options.body_limit = http::BodyLimit{1000, [](std::uint64_t size) { return "too large: " + std::to_string(size); }};
    auto client = http::Client::create(options);
    ASSERT_TRUE(client);
    auto announced = client->get(server.url("/announced"));
    ASSERT_FALSE(announced);
    // 1 << 40 is 1099511627776, the announced size. Having it in the error proves that the refusal
    // came from the head, since no body byte was ever sent.
    EXPECT_EQ(announced.error(), "too large: 1099511627776");
    std::uint64_t streamed = 0;
    auto unannounced = client->get_streamed(server.url("/unannounced"), [&](std::string_view chunk) {
        streamed += chunk.size();
        return std::expected<void, std::string>();
    });
    ASSERT_FALSE(unannounced);
    EXPECT_TRUE(unannounced.error().starts_with("too large: ")) << unannounced.error();
    // The sink must never be handed more than the limit, even when the chunk that passes it is
    // large. The check has to come before the sink is called.
    EXPECT_LE(streamed, 1000u);
    // A body of exactly 1000 bytes is accepted: the limit itself is still allowed.
    auto fits = client->get(server.url("/fits"));
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->body.size(), 1000u);
}

TEST(HttpClient, FailuresCarryLibcurlsText) {
    HttpsServer server;
    server.route("/never", {.hang = true});
    // Short, so that the hanging route ends quickly in the time-out this test looks for.
    auto client = client_for(server, 300ms);
    struct Case {
        std::string url;
        std::string contains;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(test::closed_port()) + "/", "onnect"},
        {server.url("/never"), "timed out"},
        {"not a url", "only https://"},
    };
    // Only a fragment of each text is compared. "onnect" matches both "Connect" and "connect", so
    // the capital letter at the start of a message does not matter.
    for (const Case& c : cases) {
        auto response = client.get(c.url);
        ASSERT_FALSE(response) << c.url;
        EXPECT_NE(response.error().find(c.contains), std::string::npos) << c.url << ": " << response.error();
    }
}

TEST(HttpClient, HeadOnlyRequestDoesNotWaitForTheBody) {
    HttpsServer server;
    // An error status is not a failed request: the 503 must come back as a response, with its
    // headers and an empty body.
    server.route("/p", {.status = 503,
                        .headers = {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}},
                        .body = "body",
                        .hang_after_head = true});
    // The body never comes: reading it would end in the time-out.
    auto client = client_for(server, 5s);
    auto response = client.get_head(server.url("/p"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(response->header("date"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(response->body, "");
}

TEST(HttpClient, HeadOnlyRequestsWithoutABodyCanFollowOneAnother) {
    // Without a body the transfer ends by itself and the connection is kept for the next one.
    HttpsServer server;
    server.route("/204", {.status = 204, .date_offset_s = 0});
    server.route("/empty", {.status = 200});
    server.route("/304", {.status = 304});
    server.route("/body", {.status = 200, .body = "x"});
    auto client = client_for(server, 5s);
    // The second round matters most: if a transfer left something unread on a kept connection, the
    // next request would read it as its own answer. The /body route does have a byte to leave
    // behind.
    for (int round = 0; round < 2; ++round) {
        for (auto [path, status] : {std::pair{"/204", 204}, {"/empty", 200}, {"/304", 304}, {"/body", 200}}) {
            auto response = client.get_head(server.url(path));
            ASSERT_TRUE(response) << path << ": " << response.error();
            EXPECT_EQ(response->status, status) << path;
            EXPECT_EQ(response->body, "") << path;
        }
    }
    EXPECT_EQ(server.count("/204"), 2);
    EXPECT_EQ(server.count("/body"), 2);
}

TEST(HttpClient, HeadOnlyRequestsKeepTheirConnectionOnlyWhenASmallBodyFollowsAtOnce) {
    // A probe answered with a few lines of text, every few seconds, must not cost a new
    // connection (and TLS handshake) each time; a large or withheld body is still left unread.
    struct Case {
        const char* name;
        Route route;
        bool same_connection;
    };
    // The last field says whether all three requests should share one connection. A 2000-byte body
    // is small enough to be read to its end, which leaves the connection usable. With 4 MiB, or a
    // body that does not come, the client gives up the connection instead of waiting.
    const Case cases[] = {
        {"small body", {.status = 200, .date_offset_s = 0, .body = std::string(2000, 'k')}, true},
        {"small error page", {.status = 503, .body = "down for maintenance"}, true},
        {"large body", {.status = 200, .body_size = 4 * 1024 * 1024}, false},
        // With a 5 s time-out: waiting for the body would fail the request.
        {"small body withheld", {.status = 200, .body = "x", .hang_after_head = true}, false},
        {"body announced with the connection's end",
         {.status = 200, .headers = {{"Connection", "close"}}, .body = "x"},
         false},
    };
    for (const Case& c : cases) {
        // A new server and client for each case, so that no connection kept by an earlier case can
        // affect the ports compared below.
        HttpsServer server;
        server.route("/p", c.route);
        auto client = client_for(server, 5s);
        for (int i = 0; i < 3; ++i) {
            auto response = client.get_head(server.url("/p"));
            ASSERT_TRUE(response) << c.name << ": " << response.error();
            EXPECT_EQ(response->status, c.route.status) << c.name;
            // Even where the small body was read to keep the connection, the caller does not get
            // to see it.
            EXPECT_EQ(response->body, "") << c.name;
        }
        auto transfers = server.transfers("/p", 3);
        ASSERT_EQ(transfers.size(), 3u) << c.name;
        // The peer port is the client's end of the connection as the server sees it. The same port
        // in all three transfers means one connection was used again; a new connection would show
        // a different one.
        bool same =
            transfers[0].peer_port == transfers[1].peer_port && transfers[1].peer_port == transfers[2].peer_port;
        EXPECT_EQ(same, c.same_connection) << c.name;
    }
}

TEST(HttpClient, StreamedGetHandsASuccessfulBodyToTheSink) {
    HttpsServer server;
    // The 17 extra bytes make the size uneven, so a tail shorter than a full block has to arrive
    // too.
    constexpr unsigned long long size = 3 * 1024 * 1024 + 17;
    server.route("/big", {.body_size = size});
    auto client = client_for(server);
    std::string received;
    int calls = 0;
    auto response =
        client.get_streamed(server.url("/big"), [&](std::string_view chunk) -> std::expected<void, std::string> {
            received.append(chunk);
            ++calls;
            return {};
        });
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    // The body went to the sink, so the response must not hold a second copy of it.
    EXPECT_EQ(response->body, "");
    ASSERT_EQ(received.size(), size);
    EXPECT_GT(calls, 1);
    // Byte i of the generated body is i % 256. Checking all 3 million would be slow, so it samples
    // every 4099th. As 4099 is 16 * 256 + 3, the expected value moves on by 3 each time (0, 3, 6
    // and so on), and a chunk that was lost or swapped shows up as a mismatch.
    for (std::size_t i = 0; i < received.size(); i += 4099)
        ASSERT_EQ(static_cast<unsigned char>(received[i]), i % 256) << i;
}

TEST(HttpClient, StreamedGetKeepsAnErrorPageAwayFromTheSink) {
    HttpsServer server;
    // The error page is announced but never sent, so the call must also return without waiting for
    // it; otherwise the 5 s time-out would turn the 404 into an error.
    server.route("/gone", {.status = 404, .body = "error page", .hang_after_head = true});
    auto client = client_for(server, 5s);
    bool called = false;
    auto response = client.get_streamed(server.url("/gone"), [&](std::string_view) -> std::expected<void, std::string> {
        called = true;
        return {};
    });
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 404);
    EXPECT_FALSE(called);
}

TEST(HttpClient, ASinkErrorStopsTheTransferAndIsTheError) {
    HttpsServer server;
    server.route("/big", {.body_size = 8 * 1024 * 1024});
    auto client = client_for(server);
    std::size_t received = 0;
    auto response =
        client.get_streamed(server.url("/big"), [&](std::string_view chunk) -> std::expected<void, std::string> {
            received += chunk.size();
            // The sink accepts the first 100000 bytes and then fails, in the middle of the
            // transfer. Its text must come back unchanged, without the client's own wording around
            // it.
            if (received > 100000) return std::unexpected(std::string("disk full"));
            return {};
        });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "disk full");
    // Having received less than the full 8 MiB shows that the transfer was cut off, not read to
    // its end with the error reported afterwards.
    EXPECT_LT(received, 8u * 1024 * 1024);
}

TEST(HttpClient, CreationFailsForAnUnreadableExtraCaFile) {
    test::TempDir tmp;
    test::write_file(tmp / "not-pem.pem", "hello");
    // One file does not exist and the other exists but holds no certificate. Both must fail at
    // creation, with the path in the error, and not later as a puzzling TLS failure on the first
    // request.
    for (const auto& file : {tmp / "missing.pem", tmp / "not-pem.pem"}) {
        auto client = http::Client::create({.extra_ca_file = file});
        ASSERT_FALSE(client) << file;
        EXPECT_NE(client.error().find(file.string()), std::string::npos) << client.error();
    }
}

TEST(HttpClient, SendsTheExtraRequestHeadersAndNoCookies) {
    HttpsServer server;
    // The cookie is set on a redirect to the same host with a path that covers /echo, so a client
    // that kept cookies would send it on the very next request.
    server.route("/set", {.status = 302, .headers = {{"Set-Cookie", "a=b; Path=/"}, {"Location", "/echo"}}});
    server.route("/echo", {.echo_headers = true});
    auto client =
        http::Client::create({.extra_ca_file = server.ca_file(), .headers = {{"Accept", "application/json"}}});
    ASSERT_TRUE(client);
    auto response = client->get(server.url("/set"));
    ASSERT_TRUE(response) << response.error();
    // The /echo route answers with the request headers it received, so the response body shows
    // what the client sent after the redirect.
    EXPECT_NE(response->body.find("Accept: application/json"), std::string::npos) << response->body;
    EXPECT_EQ(response->body.find("Cookie"), std::string::npos) << response->body;
}

TEST(HttpClient, AStopRequestCancelsARunningRequest) {
    HttpsServer server;
    server.route("/never", {.hang = true});
    std::stop_source stop;
    http::Options options;
    options.extra_ca_file = server.ca_file();
    options.cancel = stop.get_token();
    auto client = http::Client::create(options);
    ASSERT_TRUE(client);
    // Waits until the server has seen the request before stopping, so the stop hits a request in
    // progress and not one that has yet to start.
    std::jthread stopper([&] {
        while (server.count("/never") == 0) std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    auto response = client->get(server.url("/never"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "request cancelled");
}

TEST(HttpClient, AServerThatStopsSendingIsGivenUpAfterTheStallLimit) {
    HttpsServer server;
    server.route("/never", {.hang = true});
    server.route("/head-only", {.body = "announced, never sent", .hang_after_head = true});
    // The 300 ms delay stays well below the 1 s stall limit set below, so this answer must get
    // through.
    server.route("/slow", {.body = "late but moving", .delay_ms = 300});
    http::Options options;
    options.extra_ca_file = server.ca_file();
    options.slow_time = 1s;
    auto client = http::Client::create(options);
    ASSERT_TRUE(client);
    // The stall may come before the head or between head and body. Both must end in the same "too
    // slow" error.
    for (const char* path : {"/never", "/head-only"}) {
        auto response = client->get(server.url(path));
        ASSERT_FALSE(response) << path;
        EXPECT_NE(response.error().find("too slow"), std::string::npos) << path << ": " << response.error();
    }
    // The limit is not a time-out: an answer that comes, however late within the limit, arrives.
    auto slow = client->get(server.url("/slow"));
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ(slow->body, "late but moving");
}

TEST(HttpReasonPhrase, StandardCodesHaveTheirPhraseOthersNone) {
    // A code without a standard phrase gives an empty string, whether it lies inside a known class
    // (299) or outside all of them (0 and 999).
    struct Case {
        int status;
        std::string_view phrase;
    } cases[] = {{200, "OK"},
                 {204, "No Content"},
                 {301, "Moved Permanently"},
                 {404, "Not Found"},
                 {418, "I'm a teapot"},
                 {500, "Internal Server Error"},
                 {503, "Service Unavailable"},
                 {299, ""},
                 {0, ""},
                 {999, ""}};
    for (const Case& c : cases) EXPECT_EQ(http::reason_phrase(c.status), c.phrase) << c.status;
}

TEST(HttpNormalizeUrl, WritesAbsoluteUrlsOutAndRefusesOthers) {
    // A host alone gets the root path added. In the next line "a/.." cancels out, so /a/../b
    // becomes /b while the query stays as it was.
    EXPECT_EQ(http::normalize_url("https://example.com"), "https://example.com/");
    EXPECT_EQ(http::normalize_url("https://h/a/../b?x=1"), "https://h/b?x=1");
    EXPECT_FALSE(http::normalize_url("/relative/path"));
    EXPECT_FALSE(http::normalize_url(""));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Validators are server text that goes back into later requests: only printable ASCII within
// 1 KiB is kept, so that no line break splits a request's head and no size makes a server refuse
// every later request.
TEST(HttpAnswerCache, KeepsOnlyValidatorsThatAreSafeToSendBack) {
    // One byte over the limit and exactly at the limit, to pin down that the limit itself is still
    // accepted.
    const std::string big(http::AnswerCache::validator_max_bytes + 1, 'a');
    const std::string largest(http::AnswerCache::validator_max_bytes, 'a');
    struct Case {
        std::string why;
        std::vector<http::Header> headers;
        std::vector<std::pair<std::string, std::string>> conditions;
    } cases[] = {
        {"an ETag", {{"ETag", "\"v1\""}}, {{"If-None-Match", "\"v1\""}}},
        {"a date with its spaces",
         {{"Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT"}},
         {{"If-Modified-Since", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
        {"a bare CR would start a header of the server's choosing", {{"ETag", "\"v1\"\rX-Injected: 1"}}, {}},
        {"a line feed too", {{"ETag", "\"v1\"\nX-Injected: 1"}}, {}},
        {"a byte outside ASCII", {{"ETag", "\"v\xc3\xa9\""}}, {}},
        {"1 KiB is kept", {{"ETag", largest}}, {{"If-None-Match", largest}}},
        {"a byte more is not", {{"ETag", big}}, {}},
        {"a bad ETag leaves a good date", {{"ETag", big}, {"Last-Modified", "Wed"}}, {{"If-Modified-Since", "Wed"}}},
    };
    for (const Case& c : cases) {
        http::AnswerCache cache;
        cache.store("https://x/m.json", http::Response{200, c.headers, {}}, "{}");
        EXPECT_EQ(cache.conditions("https://x/m.json"), c.conditions) << c.why;
        // The body is kept only together with a usable validator. Without one, no later request
        // could be made conditional, so the stored body would never be asked for.
        EXPECT_EQ(cache.body("https://x/m.json").has_value(), !c.conditions.empty()) << c.why;
    }
}

TEST(HttpAnswerCache, AnyAnswerButA200ForgetsWhatWasKept) {
    for (int status : {304, 404, 431, 500}) {
        http::AnswerCache cache;
        cache.store("https://x/m.json", http::Response{200, {{"ETag", "\"v1\""}}, {}}, "{}");
        // The second answer carries a perfectly good ETag, so only its status can be the reason
        // that nothing is kept. Neither the old entry nor the new one may remain, and that
        // includes a 304.
        cache.store("https://x/m.json", http::Response{status, {{"ETag", "\"v2\""}}, {}}, "");
        EXPECT_TRUE(cache.conditions("https://x/m.json").empty()) << status;
        EXPECT_FALSE(cache.body("https://x/m.json")) << status;
    }
}

}  // namespace
}  // namespace quorvel
