#pragma once
// A real HTTPS server on 127.0.0.1 for tests, with its own test CA, scripted per path.
//
//     test::HttpsServer server;                  // starts it; stopped when it goes out of scope
//     server.route("/probe", {.status = 204, .date_offset_s = 120});
//     server.route("/old", {.status = 302, .headers = {{"Location", "/probe"}}});
//     server.route("/slow", {.delay_ms = 1500});
//     server.route("/never", {.hang = true});
//     http::Options options{.extra_ca_file = server.ca_file()};   // or Config::tls_extra_ca_file
//     ... request server.url("/probe") ...
//     EXPECT_EQ(server.count("/probe"), 1);
//
// Routes may be changed while the server runs; each request reads them afresh. Nothing is sent
// that a route does not ask for: no Date header unless date_offset_s or headers name one.
// The server is tests/support/https_server.py (Python's standard library); end-to-end tests and
// demos start that script directly, see its own description.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.h"

// Tests name only the route fields they care about; GCC 12 would warn about every other one.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::test {

struct Route {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // values: bytes, sent as given
    std::optional<int> date_offset_s;                          // Date = server clock + offset
    std::string body;
    std::optional<std::filesystem::path> body_file;
    std::optional<unsigned long long> body_size;  // a generated body of that many bytes
    int delay_ms = 0;
    bool hang = false;             // never answers
    bool hang_after_head = false;  // sends status and headers, never the body
    bool no_content_length = false;
    bool echo_headers = false;                    // the body is the request's header lines
    std::optional<std::string> etag;              // sent, and If-None-Match answered with 304
    std::optional<std::string> last_modified;     // sent, and If-Modified-Since answered with 304
    bool ranges = false;                          // Range and If-Range honoured as a real server does
    std::optional<unsigned long long> cut_after;  // body bytes sent before the connection is reset
    std::optional<unsigned long long> rate_bps;   // the body at about this many bytes per second
};

// One answer as the server logged it (transfers.log).
struct Transfer {
    std::string path;
    int status = 0;
    unsigned long long sent = 0;                                                   // body bytes written
    std::optional<std::string> range, if_range, if_none_match, if_modified_since;  // request headers
    unsigned peer_port = 0;  // the client's port: the same for requests over one connection
};

class HttpsServer {
public:
    // Makes the CA and starts the server; throws std::runtime_error when it cannot. With a
    // certified_name, the server's certificate (from the same CA) is made out to that DNS name
    // alone instead of 127.0.0.1, ::1 and localhost, so url() meets a certificate for another name.
    explicit HttpsServer(const std::string& certified_name = {});
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Sets the answer for a path ("*": every path without a route of its own).
    void route(const std::string& path, const Route& route);
    // https://127.0.0.1:PORT + path
    std::string url(std::string_view path = "/") const;
    int port() const { return port_; }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    const std::filesystem::path& state_dir() const { return dir_.path(); }

    // "GET /path" per request received, oldest first.
    std::vector<std::string> requests() const;
    // Requests whose path (query included) is exactly this one.
    int count(std::string_view path) const;
    // The answers given for this path, in the order the requests came. Each is logged when it
    // ends, a moment after the client has its last byte: with count, waits (at most 10 s) until
    // that many are in.
    std::vector<Transfer> transfers(std::string_view path, std::size_t count = 0) const;

    // Stops the server now (its port then refuses connections).
    void stop();

private:
    void write_routes() const;

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::map<std::string, Route> routes_;
};

// A local port on which nobody listens: connections to it are refused.
int closed_port();

// How a real connectivity-probe endpoint answers (tests/support/probe_answers.json, keyed by the
// endpoint's URL), as a route for this server; nullopt for a URL the file does not know.
std::optional<Route> recorded_probe_answer(std::string_view url);

}  // namespace quorvel::test
