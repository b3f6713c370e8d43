/*
 * Runs a Python HTTPS server as a child process and exchanges files with it in a temporary folder.
 * Routes go out as routes.json, written once before the child starts and again in full after each
 * change; what the server did comes back through requests.log and transfers.log, which are read
 * anew on each query. The constructor blocks until the child reports its port, so url() is usable
 * as soon as the object exists. The last two functions need no running server: one turns a
 * recorded answer into a route, the other finds an unused port.
 */
#include "support/https_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quorvel::test {
namespace {

// The server writes header values as Latin-1, so each byte travels as the code point of the
// same number; that keeps bytes above 0x7F exactly as the test gave them.
std::string bytes_as_latin1_text(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Two-byte UTF-8: 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, which is
            // U+00E9. Raw bytes of this kind would make the JSON dump throw, as it accepts valid
            // UTF-8 only.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

HttpsServer::HttpsServer(const std::string& certified_name) {
    write_routes();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Standard error goes to a file, not the pipe, so it cannot mix with the port line and can be
    // quoted if the start fails.
    std::string err_path = (dir_ / "server.err").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string python = QUORVEL_TEST_PYTHON;
    std::string script = QUORVEL_HTTPS_SERVER_SCRIPT;
    std::string state = dir_.path().string();
    std::string name_option = "--cert-name", name = certified_name;
    // argv holds pointers into these local strings, so they must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv = {python.data(), script.data(), state.data()};
    if (!name.empty()) argv.insert(argv.end(), {name_option.data(), name.data()});
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own copy of the write end; while it is open, read() below would
    // not see end of file if the child died early.
    close(out[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start the test server: ") + std::strerror(spawned));
    }
    // The first line is "port N" once it listens; making the CA comes before that.
    std::string line;
    char c;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        // The 30 s apply to each byte, not to the whole line. A timeout, an error or end of file
        // leaves the line incomplete, and without a port the start counts as failed below.
        if (poll(&pfd, 1, 30000) <= 0) break;
        ssize_t n = read(out[0], &c, 1);
        if (n <= 0) break;
        line.push_back(c);
    }
    close(out[0]);
    // For "port 40123\n" the rest is "40123\n", and stoi stops at the newline.
    if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
    if (port_ == 0) {
        // A constructor that throws gets no destructor call, so the child must be ended and reaped
        // here.
        stop();
        throw std::runtime_error("the test server did not start: " + read_file(err_path));
    }
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(). It also
    // keeps -1 away from kill, where it would mean every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child so that no zombie is left; a signal that interrupts the wait starts it
    // again. There is no time limit, so this lasts until the server has ended.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void HttpsServer::route(const std::string& path, const Route& route) {
    routes_[path] = route;
    write_routes();
}

void HttpsServer::write_routes() const {
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [path, r] : routes_) {
        nlohmann::json j;
        j["status"] = r.status;
        nlohmann::json headers = nlohmann::json::array();
        // An array of pairs, not an object, keeps the order of the headers and lets a name such as
        // Set-Cookie occur twice.
        for (const auto& [name, value] : r.headers) headers.push_back({name, bytes_as_latin1_text(value)});
        j["headers"] = headers;
        // Unset optional fields are left out of the JSON altogether, so an offset of 0 stays
        // distinct from no offset.
        if (r.date_offset_s) j["date_offset_s"] = *r.date_offset_s;
        // The body is not converted as header values are, so it must be valid UTF-8 or dump()
        // throws.
        j["body"] = r.body;
        if (r.body_file) j["body_file"] = r.body_file->string();
        if (r.body_size) j["body_size"] = *r.body_size;
        j["delay_ms"] = r.delay_ms;
        j["hang"] = r.hang;
        j["hang_after_head"] = r.hang_after_head;
        j["no_content_length"] = r.no_content_length;
        j["echo_headers"] = r.echo_headers;
        if (r.etag) j["etag"] = *r.etag;
        if (r.last_modified) j["last_modified"] = *r.last_modified;
        j["ranges"] = r.ranges;
        if (r.cut_after) j["cut_after"] = *r.cut_after;
        if (r.rate_bps) j["rate_bps"] = *r.rate_bps;
        all[path] = j;
    }
    // Written aside and renamed, so a request never reads half a file.
    auto tmp = dir_ / "routes.json.tmp";
    write_file(tmp, all.dump());
    std::filesystem::rename(tmp, dir_ / "routes.json");
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> HttpsServer::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int HttpsServer::count(std::string_view path) const {
    int n = 0;
    // The whole line has to match: "/a" does not count "/a?x=1", nor a request with another
    // method.
    for (const std::string& line : requests())
        if (line == "GET " + std::string(path)) ++n;
    return n;
}

std::vector<Transfer> HttpsServer::transfers(std::string_view path, std::size_t count) const {
    if (count > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The inner call leaves count at 0 and so does not wait itself. When the time runs out
        // nothing is thrown; the caller gets the shorter list and has to check its size.
        while (transfers(path).size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<Transfer> out;
    std::istringstream in(read_file(dir_ / "transfers.log"));
    auto text = [](const nlohmann::json& j, const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::nullopt;
        return it->get<std::string>();
    };
    std::vector<std::pair<long long, Transfer>> numbered;
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line);
        if (j.at("path").get<std::string>() != path) continue;
        numbered.push_back({j.at("seq").get<long long>(),
                            {j.at("path").get<std::string>(), j.at("status").get<int>(),
                             j.at("sent").get<unsigned long long>(), text(j, "Range"), text(j, "If-Range"),
                             text(j, "If-None-Match"), text(j, "If-Modified-Since"), j.value("peer_port", 0u)}});
    }
    // Logged as each answer ends; put back into the order the requests came.
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seq, transfer] : numbered) out.push_back(std::move(transfer));
    return out;
}

std::optional<Route> recorded_probe_answer(std::string_view url) {
    nlohmann::json all = nlohmann::json::parse(read_file(QUORVEL_PROBE_ANSWERS));
    auto it = all.find(std::string(url));
    if (it == all.end()) return std::nullopt;
    const nlohmann::json& answer = *it;
    Route route;
    route.status = answer.value("status", 200);
    if (answer.contains("date_offset_s")) route.date_offset_s = answer["date_offset_s"].get<int>();
    for (const auto& header : answer.value("headers", nlohmann::json::array()))
        route.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    route.body = answer.value("body", std::string());
    return route;
}

int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket
    // never listens, and nothing holds the port once it is closed. The result is 0 if any step
    // fails.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace quorvel::test
