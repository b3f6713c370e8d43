/*
 * Tests the online check from reading a Date header up to the repeating probe. The parser tests
 * use fixed strings, the check tests send single requests to a local HTTPS server, and the monitor
 * tests run the loop on an app object that records events. In the loop each result goes into the
 * ConnectionStore before the connection-status event is sent, so a listener reads the status it is
 * being told about. The fixtures set up the server's certificate file and the store before a probe
 * starts.
 */
#include <gtest/gtest.h>

#include "connection_monitor/connection_monitor.h"
#include "connection_monitor/http_date.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using connection_monitor::ConnectionState;
using connection_monitor::ConnectionStatus;
using connection_monitor::ConnectionStore;
using nlohmann::json;
using test::HttpsServer;

// The three notations of the same moment must give the same milliseconds. The year 2026 is passed
// in, so two-digit years do not depend on the day of the run: 76 is exactly 50 years ahead and
// stays 2076, while 77 would be 51 ahead and becomes 1977.
TEST(HttpDate, AcceptsTheThreeFormsAndValidDays) {
    struct Case {
        std::string_view text;
        std::uint64_t ms;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777000},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777000},
        {"Sun Nov  6 08:49:37 1994", 784111777000},
        {"Sun Nov 06 08:49:37 1994", 784111777000},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000000},
        {"Sat, 01 Jan 2000 00:00:00 GMT", 946684800000},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799000},
        // The leap second the grammar allows runs into the next minute.
        {"Wed, 31 Dec 2025 23:59:60 GMT", 1767225600000},
        // Two-digit years: at most 50 years ahead of 2026, else the century before.
        {"Saturday, 01-Jan-77 00:00:00 GMT", 220924800000},
        {"Wednesday, 01-Jan-76 00:00:00 GMT", 3345062400000},
    };
    for (const Case& c : cases) EXPECT_EQ(connection_monitor::parse_http_date(c.text, 2026), c.ms) << c.text;
}

// The closing check passes 2018 as the year: 69 would mean 2069, which is 51 years ahead, so it
// becomes 1969 and the date falls one second before the epoch.
TEST(HttpDate, RefusesNearMissesAndDatesBeforeTheEpoch) {
    std::string_view cases[] = {
        "",
        "sun, 06 Nov 1994 08:49:37 GMT",  // names are case-sensitive
        "Sun, 06 nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 6 Nov 1994 08:49:37 GMT",  // one-digit day in the fixed form
        "Sun,  06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ",
        " Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun,\t06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 +0000",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Mon, 06 Nov 1994 08:49:37 GMT",  // weekday does not match the date
        "Sun, 31 Nov 1994 08:49:37 GMT",  // no such day
        "Tue, 29 Feb 2022 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:61 GMT",
        "Sun, 06-Nov-94 08:49:37 GMT",  // short day name in the RFC 850 form
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sunday, 06 Nov 1994 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994",  // asctime pads the day with a space
        "Sun Nov  6 08:49:37 1994 GMT",
        "Sun Nov  6 08:49:37 94",
        "Wed, 31 Dec 1969 23:59:59 GMT",  // before the epoch
        "Wed Dec 31 23:59:59 1969",
        "Thu, 01 Jan 0001 00:00:00 GMT",
    };
    // A refusal has to be an empty result rather than 0, because 0 is the valid answer for 1
    // January 1970.
    for (std::string_view text : cases)
        EXPECT_EQ(connection_monitor::parse_http_date(text, 2026), std::nullopt) << text;
    // The same two-digit year lands before 1970 when read from 2018.
    EXPECT_EQ(connection_monitor::parse_http_date("Wednesday, 31-Dec-69 23:59:59 GMT", 2018), std::nullopt);
}

// The refused values are the accepted date with bytes added or replaced: a two-byte UTF-8 letter,
// a lone high byte, a control character and DEL.
TEST(HttpDate, DateHeaderMustBeVisibleAscii) {
    EXPECT_EQ(connection_monitor::server_time_of("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777000u);
    std::string_view refused[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT\xC3\xA9",
        "Sun, 06 Nov 1994 08:49:37 GM\x80",
        "Sun, 06 Nov 1994\x01 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT\x7F",
    };
    for (std::string_view text : refused) EXPECT_EQ(connection_monitor::server_time_of(text), std::nullopt) << text;
}

// Values that are not known are written as null rather than left out, while the two check times
// start at 0.
TEST(ConnectionStatusJson, KeysAndNulls) {
    ConnectionStatus initial;
    // Plain json keeps its keys sorted, so the comparison does not depend on the order in which
    // they were written.
    EXPECT_EQ(nlohmann::json(connection_monitor::to_json(initial)),
              json::parse(R"({"state":"checking","httpStatus":null,"checkAtMs":0,"checkedAtMs":0,
                              "serverTimeMs":null,"driftMs":null})"));
    // The drift is counted from the start of the check: 2000 minus 1000, not minus the 1005 at
    // which it ended.
    ConnectionStatus full{ConnectionState::Online, 200, 1000, 1005, 2000, 1000};
    EXPECT_EQ(nlohmann::json(connection_monitor::to_json(full)),
              json::parse(R"({"state":"online","httpStatus":200,"checkAtMs":1000,"checkedAtMs":1005,
                              "serverTimeMs":2000,"driftMs":1000})"));
}

class ConnectionCheckTest : public ::testing::Test {
protected:
    ConnectionStatus check(const std::string& path,
                           std::chrono::milliseconds timeout = connection_monitor::probe_timeout) {
        Config config;
        // Makes the client accept the test server's certificate; without it the request fails
        // before any status arrives.
        config.tls_extra_ca_file = server.ca_file();
        auto client = connection_monitor::make_probe_client(config, timeout);
        // ASSERT macros work only in functions that return void, so a failure is thrown here and
        // GoogleTest reports it against the running test.
        if (!client) throw std::runtime_error(client.error());
        return connection_monitor::check(*client, server.url(path));
    }

    HttpsServer server;
};

// Only 200 counts as online here; even 204, also a success code, is offline. A redirect is
// followed and the last answer decides: "/moved" sends a date with its 302, but "/plain200" sends
// none, so no server time is expected.
TEST_F(ConnectionCheckTest, VerdictFollowsTheFinalStatus) {
    struct Case {
        std::string path;
        test::Route route;
        ConnectionState state;
        std::uint16_t status;
        // False also for a Date that is unreadable, before 1970 or not ASCII. Such a header drops
        // the server time and drift but leaves the verdict alone.
        bool has_date;
    } cases[] = {
        {"/plain200", {.status = 200, .body = "ok"}, ConnectionState::Online, 200, false},
        {"/dated200", {.status = 200, .date_offset_s = 0}, ConnectionState::Online, 200, true},
        {"/204", {.status = 204, .date_offset_s = 0}, ConnectionState::Offline, 204, true},
        {"/503", {.status = 503, .date_offset_s = 0, .body = "busy"}, ConnectionState::Offline, 503, true},
        {"/404", {.status = 404}, ConnectionState::Offline, 404, false},
        {"/moved",
         {.status = 302, .headers = {{"Location", "/plain200"}}, .date_offset_s = 0},
         ConnectionState::Online,
         200,
         false},
        {"/bad-date", {.status = 200, .headers = {{"Date", "yesterday"}}}, ConnectionState::Online, 200, false},
        {"/old-date",
         {.status = 200, .headers = {{"Date", "Wed, 31 Dec 1969 23:59:59 GMT"}}},
         ConnectionState::Online,
         200,
         false},
        {"/latin1-date",
         {.status = 503, .headers = {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT\xE9"}}},
         ConnectionState::Offline,
         503,
         false},
    };
    // All routes are in place before the first request, so a redirect finds its target whatever
    // the order of the rows.
    for (const Case& c : cases) server.route(c.path, c.route);
    for (const Case& c : cases) {
        ConnectionStatus s = check(c.path);
        EXPECT_EQ(s.state, c.state) << c.path;
        EXPECT_EQ(s.http_status, c.status) << c.path;
        EXPECT_GT(s.check_at_ms, 0u) << c.path;
        EXPECT_GE(s.checked_at_ms, s.check_at_ms) << c.path;
        EXPECT_EQ(s.server_time_ms.has_value(), c.has_date) << c.path;
        EXPECT_EQ(s.drift_ms.has_value(), c.has_date) << c.path;
        if (c.has_date) {
            // The margin covers the part second missing from the Date header and the time the
            // request takes.
            EXPECT_LT(*s.drift_ms, 5000u) << c.path;
        }
    }
}

// Taking the second header instead would give a server time of 0.
TEST_F(ConnectionCheckTest, FirstDateHeaderCounts) {
    server.route("/two",
                 {.headers = {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}}});
    ConnectionStatus s = check("/two");
    EXPECT_EQ(s.server_time_ms, 784111777000u);
    // The server's date lies in the past, so the distance is the start of the check minus the
    // server time.
    EXPECT_EQ(s.drift_ms, s.check_at_ms - 784111777000u);
}

// The drift itself carries no sign, so a clock two minutes ahead and one two minutes behind must
// both give about 120000.
TEST_F(ConnectionCheckTest, DriftIsTheDistanceEitherWay) {
    for (int offset : {120, -120}) {
        server.route("/clock", {.status = 200, .date_offset_s = offset});
        ConnectionStatus s = check("/clock");
        ASSERT_TRUE(s.drift_ms) << offset;
        // The Date header has whole seconds and the request takes its time.
        EXPECT_GE(*s.drift_ms, 119000u) << offset;
        // If the part second is dropped from the header, an offset of -120 can read as up to
        // 120999 and one of +120 as little as 119001, before the request time shifts either.
        EXPECT_LE(*s.drift_ms, 121500u) << offset;
        // Both times are cast before subtracting, since an unsigned difference would wrap around
        // when the server is behind.
        std::int64_t signed_drift =
            static_cast<std::int64_t>(*s.server_time_ms) - static_cast<std::int64_t>(s.check_at_ms);
        EXPECT_EQ(signed_drift > 0, offset > 0) << offset;
    }
}

// The server sends the status and headers and then falls silent, so a check that read the body
// would wait until the time-out.
TEST_F(ConnectionCheckTest, DoesNotWaitForTheBody) {
    server.route("/slow-body", {.status = 200, .date_offset_s = 0, .body = "never sent", .hang_after_head = true});
    ConnectionStatus s = check("/slow-body");
    EXPECT_EQ(s.state, ConnectionState::Online);
    EXPECT_EQ(s.http_status, 200);
    EXPECT_TRUE(s.drift_ms);
}

// A closed port and an address that cannot be parsed end the same way: check returns an offline
// status with both times filled in and nothing else.
TEST_F(ConnectionCheckTest, NoServerIsOfflineWithoutStatus) {
    server.stop();
    Config config;
    auto client = connection_monitor::make_probe_client(config, connection_monitor::probe_timeout);
    ASSERT_TRUE(client);
    for (std::string url :
         {"https://127.0.0.1:" + std::to_string(test::closed_port()) + "/", std::string("::not a url::")}) {
        ConnectionStatus s = connection_monitor::check(*client, url);
        EXPECT_EQ(s.state, ConnectionState::Offline) << url;
        EXPECT_EQ(s.http_status, std::nullopt) << url;
        EXPECT_EQ(s.server_time_ms, std::nullopt) << url;
        EXPECT_EQ(s.drift_ms, std::nullopt) << url;
        EXPECT_GE(s.checked_at_ms, s.check_at_ms) << url;
    }
}

TEST_F(ConnectionCheckTest, UntrustedCertificateIsOffline) {
    server.route("/", {.status = 200});
    // A default Config names no extra certificate file; that is the only difference from the
    // fixture's own client.
    auto client = connection_monitor::make_probe_client(Config{}, connection_monitor::probe_timeout);
    ASSERT_TRUE(client);
    ConnectionStatus s = connection_monitor::check(*client, server.url("/"));
    EXPECT_EQ(s.state, ConnectionState::Offline);
    EXPECT_EQ(s.http_status, std::nullopt);
}

TEST_F(ConnectionCheckTest, AServerThatNeverAnswersIsOfflineAfterTheTimeOut) {
    server.route("/never", {.hang = true});
    ConnectionStatus s = check("/never");
    EXPECT_EQ(s.state, ConnectionState::Offline);
    EXPECT_EQ(s.http_status, std::nullopt);
    EXPECT_EQ(s.drift_ms, std::nullopt);
    // The fixture's default time-out applies, so this test takes at least ten seconds.
    EXPECT_GE(s.checked_at_ms - s.check_at_ms, 10000u);
}

// Members are destroyed in reverse order, so the app goes first, while the server and the folder
// it was given still exist. The folder must also come before the app, whose initialiser uses its
// path.
class ConnectionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.mutable_config().tls_extra_ca_file = server.ca_file();
        // The status command and the loop share this store, so it is registered before a test body
        // calls start.
        app.states().manage<ConnectionStore>();
    }

    HttpsServer server;
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
};

TEST_F(ConnectionMonitorTest, CommandAnswersTheInitialStatusBeforeTheFirstCheckEnds) {
    // The delay holds the first check open long enough for the test to read the status while the
    // request is under way.
    server.route("/probe", {.status = 200, .delay_ms = 3000});
    connection_monitor::start(app, server.url("/probe"), {5s, 5s});
    // Once the request has been counted the check has begun, so the untouched status below is not
    // merely that of a loop yet to start.
    ASSERT_TRUE(test::eventually([&] { return server.count("/probe") == 1; }));
    EXPECT_EQ(connection_monitor::get_connection_status(app), connection_monitor::to_json(ConnectionStatus{}));
    EXPECT_TRUE(app.emitted("connection-status").empty());
}

TEST_F(ConnectionMonitorTest, EachCheckUpdatesTheStoreThenEmits) {
    server.route("/probe", {.status = 200, .date_offset_s = 0});
    std::vector<json> seen_in_store;
    std::mutex m;
    app.events().listen("connection-status", [&](const json&) {
        // The listener may run on another thread than the test body, so both take the lock before
        // touching the vector.
        std::lock_guard lock(m);
        seen_in_store.push_back(connection_monitor::get_connection_status(app));
    });
    connection_monitor::start(app, server.url("/probe"), {20ms, 20ms});
    ASSERT_TRUE(test::eventually([&] { return app.emitted("connection-status").size() >= 3; }));
    // Stops the loop before the two lists are compared; otherwise another event could arrive
    // between reading one and the other.
    app.runtime().shutdown();

    auto events = app.emitted("connection-status");
    std::lock_guard lock(m);
    ASSERT_EQ(seen_in_store.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // If the event were sent first, the listener would still find the previous status in the
        // store and the pair would differ.
        EXPECT_EQ(seen_in_store[i], events[i]) << i;
        EXPECT_EQ(events[i]["state"], "online");
        EXPECT_EQ(events[i]["httpStatus"], 200);
        if (i > 0) {
            // A check starts strictly after the one before it has ended, so checks do not overlap
            // and the pause follows the end of a check.
            EXPECT_GT(events[i]["checkAtMs"].get<std::uint64_t>(), events[i - 1]["checkedAtMs"].get<std::uint64_t>());
        }
    }
    EXPECT_EQ(nlohmann::json(connection_monitor::get_connection_status(app)), events.back());
    // One request for each event: a check is not repeated silently and does not end without being
    // reported.
    EXPECT_EQ(server.count("/probe"), static_cast<int>(events.size()));
}

TEST_F(ConnectionMonitorTest, FollowsTheServerFromOnlineToOfflineAndBack) {
    server.route("/probe", {.status = 200});
    connection_monitor::start(app, server.url("/probe"), {20ms, 20ms});
    // Returns an empty string until the first event arrives, because back() must not be called on
    // an empty list.
    auto last_state = [&] {
        auto events = app.emitted("connection-status");
        return events.empty() ? std::string() : events.back()["state"].get<std::string>();
    };
    ASSERT_TRUE(test::eventually([&] { return last_state() == "online"; }));
    // The route is replaced while the loop runs, so the change must be picked up by a later check
    // without a restart.
    server.route("/probe", {.status = 503});
    ASSERT_TRUE(test::eventually([&] { return last_state() == "offline"; }));
    // Later checks may already have run by now, but they meet the same route and give 503 as well.
    EXPECT_EQ(connection_monitor::get_connection_status(app)["httpStatus"], 503);
    server.route("/probe", {.status = 200});
    ASSERT_TRUE(test::eventually([&] { return last_state() == "online"; }));
}

// The probe delivered with the program, answered here the way its real host answers it, must
// give "online" with the server's clock. (A probe whose host answers 204 says "offline" on every
// connected computer.)
TEST_F(ConnectionMonitorTest, TheDeliveredProbeAnsweredLikeItsHostIsOnline) {
    // Uses the address from the built-in defaults, so changing it there also needs a recorded
    // answer for the new address. The request itself goes to the local server under the same path.
    auto config = load_config(default_config_json(), std::nullopt);
    ASSERT_TRUE(config) << config.error();
    const std::string& url = config->probe_url;
    auto answer = test::recorded_probe_answer(url);
    ASSERT_TRUE(answer) << "tests/support/probe_answers.json does not say how " << url << " answers";
    auto host_start = url.find("://");
    ASSERT_NE(host_start, std::string::npos) << url;
    auto path_start = url.find('/', host_start + 3);
    std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
    server.route(path, *answer);

    connection_monitor::start(app, server.url(path), {5s, 5s});
    ASSERT_TRUE(test::eventually([&] { return !app.emitted("connection-status").empty(); }));
    json status = app.emitted("connection-status").front();
    EXPECT_EQ(status["state"], "online") << url << " answers " << answer->status;
    EXPECT_EQ(status["httpStatus"], 200);
    // The drift is null when the answer carries no usable date, and reading null as a number would
    // throw, so the type is asserted first.
    ASSERT_TRUE(status["driftMs"].is_number()) << status;
    EXPECT_LT(status["driftMs"].get<std::uint64_t>(), 5000u);
}

// Shutting down must not wait for an answer that will not come. The check that was cut off leaves
// no trace: no event is sent and the store keeps its initial state.
TEST_F(ConnectionMonitorTest, StoppingTheRuntimeLeavesAHangingProbe) {
    server.route("/probe", {.hang = true});
    connection_monitor::start(app, server.url("/probe"), {5s, 5s});
    ASSERT_TRUE(test::eventually([&] { return server.count("/probe") == 1; }));
    app.runtime().shutdown();
    EXPECT_TRUE(app.emitted("connection-status").empty());
    EXPECT_EQ(connection_monitor::get_connection_status(app)["state"], "checking");
}

}  // namespace
}  // namespace quorvel
