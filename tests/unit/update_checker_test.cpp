/*
 * Exercises the update check layer by layer: the date and manifest readers on plain text, then a
 * single check against a local HTTPS server, and last the paced checker inside a recording app. A
 * manifest is weighed against the settings and becomes a release, no release or an error text; the
 * checker logs the outcome and, for a release, emits an event and keeps the find. Checks run in
 * the background, so tests wait for the running flag to clear or shut the runtime down before they
 * judge the result. The pacing runs on a scripted clock, so hours of waiting cost no real time.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "self_updater/self_updater.h"
#include "shell_core/dispatch.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/scripted_clock.h"
#include "support/temp_dir.h"
#include "update_checker/update_checker.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Lines = std::vector<std::string>;

// The rendered form drops the hour's leading zero and trailing zeros of the fraction, but keeps at
// least one fraction digit: ".120" gives ".12" and no fraction gives ".0". Digits past the ninth
// are cut, not rounded, so .0000000019 gives .000000001. The time stays in its own offset, which
// gains seconds, and "-00:00" comes out as "+00:00:00". Lower-case "t" and "z" are accepted on
// input.
TEST(PubDate, RendersDateHourFractionAndOffset) {
    struct Case {
        std::string_view rfc3339, rendered;
    } cases[] = {
        {"2025-05-01T09:30:00+02:00", "2025-05-01 9:30:00.0 +02:00:00"},
        {"2025-05-01T09:30:00.5Z", "2025-05-01 9:30:00.5 +00:00:00"},
        {"2025-05-01t19:05:07.123456789-05:30", "2025-05-01 19:05:07.123456789 -05:30:00"},
        {"2024-02-29T00:00:00.120z", "2024-02-29 0:00:00.12 +00:00:00"},
        {"1999-12-31T23:59:59.000001-00:00", "1999-12-31 23:59:59.000001 +00:00:00"},
        {"2025-01-02T03:04:05.0000000019+14:00", "2025-01-02 3:04:05.000000001 +14:00:00"},
        {"2025-01-02T10:00:00-00:45", "2025-01-02 10:00:00.0 -00:45:00"},
    };
    for (const Case& c : cases) {
        auto parsed = self_updater::parse_rfc3339(c.rfc3339);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << c.rfc3339 << ": " << parsed.error();
        EXPECT_EQ(self_updater::render_pub_date(*parsed), c.rendered) << c.rfc3339;
    }
}

// Most rows break one rule each: a space instead of "T", no offset, no seconds, a one-digit month,
// month 13, 29 February in a common year, hour 24, minute 60, a point without digits, an offset
// hour of one digit or of 24, an offset without its colon, a trailing space.
TEST(PubDate, RefusesWhatIsNotRfc3339) {
    for (std::string_view text :
         {"", "2025-05-01", "2025-05-01 09:30:00Z", "2025-05-01T09:30:00", "2025-05-01T09:30Z", "2025-5-01T09:30:00Z",
          "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-05-01T24:00:00Z", "2025-05-01T09:60:00Z",
          "2025-05-01T09:30:00.Z", "2025-05-01T09:30:00+2:00", "2025-05-01T09:30:00+24:00", "2025-05-01T09:30:00+0200",
          "2025-05-01T09:30:00Z ", "May 1, 2025"}) {
        auto parsed = self_updater::parse_rfc3339(text);
        EXPECT_FALSE(parsed) << text;
        // The expectation above lets the loop go on to the remaining texts, so the error may only
        // be read when there is one.
        if (!parsed) {
            EXPECT_NE(parsed.error().find("RFC 3339"), std::string::npos) << parsed.error();
        }
    }
}

// Version, target and arch are fixed here instead of taken from the build, so the manifests below
// compare the same way on every platform. The default endpoint is for tests that hand the manifest
// text over themselves and never connect. Rollout bucket and clock keep their defaults; a test
// that depends on a rollout has to set both.
self_updater::Settings test_settings(std::string endpoint = "https://127.0.0.1:9/latest.json") {
    self_updater::Settings s;
    s.endpoint = std::move(endpoint);
    s.current_version = "0.1.0";
    s.target = "windows-x86_64";
    s.arch = "x86_64";
    s.timeout = 10s;
    return s;
}

TEST(SelfUpdateManifest, NewerReleasesOnlyAndEveryFailureAsText) {
    const std::string entry = R"("platforms":{"windows-x86_64":{"url":"https://dl.example/q.zip","signature":"c2ln"}})";
    struct Case {
        std::string name;
        std::string body;
        // An empty optional and one that holds a JSON null mean different things: with nullopt the
        // read must fail, with json(nullptr) it must succeed and report nothing newer.
        std::optional<json> release;  // as UpdateInfo JSON; null: no newer release
        std::string error_contains;   // set: the read fails with a text containing this
    } cases[] = {
        {"equal version", R"({"version":"0.1.0",)" + entry + "}", json(nullptr), ""},
        {"older version", R"({"version":"0.0.9",)" + entry + "}", json(nullptr), ""},
        {"pre-release of the same version is older", R"({"version":"0.1.0-rc.1",)" + entry + "}", json(nullptr), ""},
        {"build metadata does not make it newer", R"({"version":"0.1.0+7",)" + entry + "}", json(nullptr), ""},
        {"greater version with everything",
         R"({"version":"0.2.0","notes":"Fixes","pub_date":"2025-05-01T09:30:00+02:00",)" + entry + "}",
         json{{"version", "0.2.0"},
              {"currentVersion", "0.1.0"},
              {"notes", "Fixes"},
              {"pubDate", "2025-05-01 9:30:00.0 +02:00:00"},
              {"downloadUrl", "https://dl.example/q.zip"},
              {"target", "windows-x86_64"}},
         ""},
        {"no notes and no pub_date", R"({"version":"1.0.0",)" + entry + "}",
         json{{"version", "1.0.0"},
              {"currentVersion", "0.1.0"},
              {"notes", nullptr},
              {"pubDate", nullptr},
              {"downloadUrl", "https://dl.example/q.zip"},
              {"target", "windows-x86_64"}},
         ""},
        {"top-level url and signature, url written out",
         R"({"version":"0.1.1-beta.2","url":"HTTPS://dl.example","signature":"c2ln"})",
         json{{"version", "0.1.1-beta.2"},
              {"currentVersion", "0.1.0"},
              {"notes", nullptr},
              {"pubDate", nullptr},
              {"downloadUrl", "https://dl.example/"},
              {"target", "windows-x86_64"}},
         ""},
        {"missing target entry",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":"s"}}})", std::nullopt,
         "no entry for the platform windows-x86_64"},
        {"bad pub_date", R"({"version":"0.2.0","pub_date":"yesterday",)" + entry + "}", std::nullopt, "RFC 3339"},
        {"entry without signature", R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://a/b"}}})",
         std::nullopt, "\"signature\""},
        {"neither platforms nor url", R"({"version":"0.2.0"})", std::nullopt, "\"url\""},
        {"no version", "{" + entry + "}", std::nullopt, "\"version\""},
        {"version not semantic", R"({"version":"v0.2",)" + entry + "}", std::nullopt, "not a semantic version"},
        {"notes of the wrong type", R"({"version":"0.2.0","notes":5,)" + entry + "}", std::nullopt, "\"notes\""},
        {"unusable url", R"({"version":"0.2.0","url":"/relative","signature":"s"})", std::nullopt, "url"},
        {"an unknown field nested 200000 deep is only looked past",
         R"({"version":"0.1.0","x":)" + std::string(200000, '[') + std::string(200000, ']') + "," + entry + "}",
         json(nullptr), ""},
        {"not JSON", "<html>", std::nullopt, "not valid JSON"},
        {"not an object", "[1]", std::nullopt, "not a JSON object"},
    };
    for (const Case& c : cases) {
        auto read = self_updater::read_manifest(c.body, test_settings());
        // Asks whether the optional is empty; a row holding JSON null passes on to the is_null()
        // branch below.
        if (!c.release) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_NE(read.error().find(c.error_contains), std::string::npos) << c.name << ": " << read.error();
            continue;
        }
        ASSERT_TRUE(read) << c.name << ": " << read.error();
        if (c.release->is_null()) {
            EXPECT_FALSE(*read) << c.name;
            continue;
        }
        ASSERT_TRUE(*read) << c.name;
        // Two layers are opened here, first the successful read and then the release inside it;
        // the assertions above have checked both.
        const auto& r = **read;
        // The values are matched to the fields by position, so a change in the order of
        // UpdateInfo's fields must be followed here, or two strings could swap places unnoticed by
        // the compiler.
        update_checker::UpdateInfo info{r.version, r.current_version, r.notes, r.pub_date, r.download_url, r.target};
        // Comparing as JSON checks the key names the page receives as well as the values, and the
        // order of the keys does not matter.
        EXPECT_EQ(nlohmann::json(update_checker::to_json(info)), *c.release) << c.name;
    }
}

// Endpoint and key must arrive unchanged from the configuration, while the version comes from the
// build. The target is the platform name joined to arch, and it has to match a key under
// "platforms" in the manifest.
TEST(SelfUpdateManifest, DefaultSettingsComeFromTheConfigurationAndTheBuild) {
    Config config;
    config.updater_endpoint = "https://dist.example/Quorvel/.updates/latest.json";
    config.updater_pubkey = "key";
    auto s = self_updater::default_settings(config);
    EXPECT_EQ(s.endpoint, config.updater_endpoint);
    EXPECT_EQ(s.pubkey, "key");
    EXPECT_EQ(s.current_version, QUORVEL_VERSION);
#if defined(_WIN32)
    EXPECT_EQ(s.target, "windows-" + s.arch);
#else
    EXPECT_EQ(s.target, "linux-" + s.arch);
#endif
}

// A release is offered when the bucket lies strictly below the current fraction and the start has
// been reached, the start second included. With duration_hours the fraction grows evenly to 1:
// from 0.1 over 6 h, after 3 h it is 0.1 + 0.9 * 3/6 = 0.55, so bucket 0.5 is in and 0.6 is out. A
// rollout that cannot be read refuses the whole manifest; it does not fall back to offering the
// release to everyone.
TEST(SelfUpdateManifest, ARolloutOffersTheReleaseBelowItsFractionFromItsStart) {
    const std::string entry = R"("platforms":{"windows-x86_64":{"url":"https://dl.example/q.zip","signature":"c2ln"}})";
    // Takes the rollout as raw JSON text, so rows can pass wrong types too. An empty text leaves
    // the member out altogether, whereas "null" writes it with a null value; both must mean no
    // restriction.
    auto with_rollout = [&](const std::string& rollout) {
        return R"({"version":"0.2.0",)" + entry + (rollout.empty() ? "" : ",\"rollout\":" + rollout) + "}";
    };
    // Noon UTC is what the rows count from: 14:00:00+02:00 is this very second, 14:00:01+02:00 is
    // one second ahead, and 09:00:00Z is three hours ago.
    const test::ScriptedClock clock(test::utc(2025, 5, 1, 12, 0, 0));
    struct Case {
        std::string why;
        std::string rollout;
        double bucket;
        std::optional<bool> offered;  // none: the manifest is refused
        std::string error_contains;
    } cases[] = {
        {"no rollout: everyone", "", 0.99, true, ""},
        {"null rollout: everyone", "null", 0.99, true, ""},
        {"a quarter, bucket inside", R"({"fraction":0.25,"start":"2025-05-01T09:00:00Z"})", 0.2, true, ""},
        {"a quarter, bucket outside", R"({"fraction":0.25,"start":"2025-05-01T09:00:00Z"})", 0.3, false, ""},
        {"not started yet (14:00 in Ljubljana is 12:00 UTC)", R"({"fraction":1,"start":"2025-05-01T14:00:01+02:00"})",
         0.0, false, ""},
        {"started this very second", R"({"fraction":1,"start":"2025-05-01T14:00:00+02:00"})", 0.0, true, ""},
        {"grown from 0.1 over 6 h, 3 h in: 0.55",
         R"({"fraction":0.1,"start":"2025-05-01T09:00:00Z","duration_hours":6})", 0.5, true, ""},
        {"grown from 0.1 over 6 h, 3 h in, not yet 0.6",
         R"({"fraction":0.1,"start":"2025-05-01T09:00:00Z","duration_hours":6})", 0.6, false, ""},
        {"fraction above 1", R"({"fraction":1.5,"start":"2025-05-01T09:00:00Z"})", 0.0, std::nullopt, "\"fraction\""},
        {"no fraction", R"({"start":"2025-05-01T09:00:00Z"})", 0.0, std::nullopt, "\"fraction\""},
        {"fraction as text", R"({"fraction":"0.5","start":"2025-05-01T09:00:00Z"})", 0.0, std::nullopt,
         "is not a number"},
        {"no start", R"({"fraction":0.5})", 0.0, std::nullopt, "\"start\""},
        {"a start that is no date", R"({"fraction":0.5,"start":"tomorrow"})", 0.0, std::nullopt, "RFC 3339"},
        {"growing over no time", R"({"fraction":0.5,"start":"2025-05-01T09:00:00Z","duration_hours":0})", 0.0,
         std::nullopt, "duration_hours"},
        {"not an object", "0.5", 0.0, std::nullopt, "rollout is not an object"},
    };
    for (const Case& c : cases) {
        auto settings = test_settings();
        settings.rollout_bucket = c.bucket;
        settings.clock = clock.source();
        auto read = self_updater::read_manifest(with_rollout(c.rollout), settings);
        // Tests for the empty optional, not for the bool in it: a row with offered set to false
        // must still read without error and is judged by the last line of the loop.
        if (!c.offered) {
            ASSERT_FALSE(read) << c.why;
            EXPECT_NE(read.error().find(c.error_contains), std::string::npos) << c.why << ": " << read.error();
            continue;
        }
        ASSERT_TRUE(read) << c.why << ": " << read.error();
        // The manifest is newer in every row, so whether a release is present depends on the
        // rollout alone.
        EXPECT_EQ(read->has_value(), *c.offered) << c.why;
    }
}

// The bucket has to survive a restart. If it were drawn anew at each start, an installation could
// move in and out of a staged release from one day to the next.
TEST(SelfUpdateManifest, TheBucketIsKeptBesideTheDatabaseAcrossStarts) {
    test::TempDir tmp;
    // Lies outside the valid range from 0 up to but not including 1, so a value that was never
    // assigned cannot pass the checks below.
    double first = -1;
    {
        // The inner scope ends the first app before another one opens the same folder, as a real
        // restart would.
        test::RecordingApp app{tmp.path()};
        self_updater::register_component(app);
        first = app.state<self_updater::Component>().settings.rollout_bucket;
    }
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    ASSERT_TRUE(std::filesystem::exists(*test::RecordingApp{tmp.path()}.app_local_data_dir() / "update_bucket"));
    test::RecordingApp restarted{tmp.path()};
    self_updater::register_component(restarted);
    // Doubles are compared exactly, so the stored form must read back to the very same value and
    // not to a rounded one.
    EXPECT_EQ(restarted.state<self_updater::Component>().settings.rollout_bucket, first);
}

// Each test gets a server of its own, so routes and request counts start empty and nothing carries
// over between tests.
class SelfUpdaterTest : public ::testing::Test {
protected:
    // The server's certificate is accepted only because its CA file is added here; without it the
    // check ends in a certificate error, as the test for the untrusted server shows.
    self_updater::Settings settings(const std::string& path) {
        auto s = test_settings(server.url(path));
        s.extra_ca_file = server.ca_file();
        return s;
    }
    static std::string manifest(const std::string& version) {
        return R"({"version":")" + version +
               R"(","platforms":{"windows-x86_64":{"url":"https://dl.example/q.zip","signature":"c2ln"}}})";
    }

    test::HttpsServer server;
};

// 204 means no update. 200 and 201 lead to the manifest being read, and a redirect is followed to
// its target. With 500 the body is a valid, newer manifest on purpose: the status must win, and
// the error names the status instead of offering 0.2.0.
TEST_F(SelfUpdaterTest, StatusDecidesBeforeTheBody) {
    server.route("/none", {.status = 204});
    server.route("/newer", {.status = 200, .body = manifest("0.2.0")});
    server.route("/created", {.status = 201, .body = manifest("0.2.0")});
    server.route("/broken", {.status = 500, .body = manifest("0.2.0")});
    server.route("/gone", {.status = 404});
    // The location is a bare path, so it has to be resolved against the server's own address, and
    // the request must end up at the manifest of /newer.
    server.route("/moved", {.status = 301, .headers = {{"Location", "/newer"}}});

    auto none = self_updater::Updater(settings("/none")).check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    for (std::string path : {"/newer", "/created", "/moved"}) {
        auto newer = self_updater::Updater(settings(path)).check();
        ASSERT_TRUE(newer) << path << ": " << newer.error();
        ASSERT_TRUE(*newer) << path;
        EXPECT_EQ((*newer)->version, "0.2.0") << path;
    }
    auto broken = self_updater::Updater(settings("/broken")).check();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "the update server answered 500 Internal Server Error");
    auto gone = self_updater::Updater(settings("/gone")).check();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "the update server answered 404 Not Found");
}

// Each check uses a new Updater, so the remembered tag and manifest must outlive the object that
// fetched them. A 304 carries no body, which means the second release can only come from what was
// kept of the first answer.
TEST_F(SelfUpdaterTest, ARepeatedCheckAsksWhetherTheManifestChanged) {
    server.route("/etag", {.body = manifest("0.2.0"), .etag = "\"u1\""});
    auto first = self_updater::Updater(settings("/etag")).check();
    auto second = self_updater::Updater(settings("/etag")).check();
    ASSERT_TRUE(first && *first) << (first ? "no release" : first.error());
    ASSERT_TRUE(second && *second) << (second ? "no release" : second.error());
    EXPECT_EQ((*second)->version, (*first)->version);
    EXPECT_EQ((*second)->download_url, (*first)->download_url);
    auto answers = server.transfers("/etag", 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 200);
    // With nothing remembered yet, the first request must go out without a condition.
    EXPECT_EQ(answers[0].if_none_match, std::nullopt);
    EXPECT_EQ(answers[1].status, 304);
    EXPECT_EQ(answers[1].if_none_match, "\"u1\"");
}

// The route exists under the filled-in path, so the count of 1 proves that all three placeholders
// were replaced before the request was sent.
TEST_F(SelfUpdaterTest, EndpointPlaceholdersAreFilledIn) {
    server.route("/u/0.1.0/windows-x86_64/x86_64", {.status = 204});
    auto result = self_updater::Updater(settings("/u/{{current_version}}/{{target}}/{{arch}}")).check();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(server.count("/u/0.1.0/windows-x86_64/x86_64"), 1);
}

TEST_F(SelfUpdaterTest, UnreachableOrUntrustedServerFailsWithTheClientsText) {
    auto unreachable = test_settings("https://127.0.0.1:" + std::to_string(test::closed_port()) + "/latest.json");
    auto refused = self_updater::Updater(unreachable).check();
    ASSERT_FALSE(refused);
    // Leaving out the first letter lets the search match both "Connect" and "connect".
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();
    // These settings come straight from test_settings and so lack the extra CA file. The path
    // needs no route, because the handshake fails before any request is made.
    auto untrusted = self_updater::Updater(test_settings(server.url("/x"))).check();
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
}

// The check as the program paces it (the delivered configuration), on a clock the test moves and
// with every idle check drawn to start at once.
class UpdateCheckerTest : public ::testing::Test {
protected:
    // The self-updater component is left out here on purpose: most tests add it through
    // use_endpoint, and the test of builder failures needs it to be absent at first.
    void SetUp() override {
        auto config = load_config(default_config_json(), std::nullopt);
        ASSERT_TRUE(config) << config.error();
        app.states().manage<update_checker::UpdateCheckerState>(update_checker::pacing_of(*config), clock.source(),
                                                                test::fixed_random(0.0));
    }

    // Bucket and clock of the component stay at their defaults; the scripted clock drives only the
    // pacing. A manifest with a rollout needs both set, as in the test of the staged release.
    void use_endpoint(const std::string& path) {
        auto s = test_settings(server.url(path));
        s.extra_ca_file = server.ca_file();
        app.states().manage<self_updater::Component>(s);
    }
    update_checker::UpdateCheckerState& state() { return app.state<update_checker::UpdateCheckerState>(); }
    // What a page that loads late is told when it asks.
    json asked() {
        std::promise<CommandResult> answer;
        dispatch(app, command_table(), "get_update_available", json::object(),
                 [&](CommandResult r) { answer.set_value(std::move(r)); });
        auto result = answer.get_future().get();
        EXPECT_TRUE(result) << result.error();
        return result ? json(*result) : json("failed");
    }
    bool idle() { return !state().check_running.load(); }
    // The extra text goes in directly behind the version and must therefore bring its own leading
    // comma, as in ,"notes":"New".
    static std::string manifest(const std::string& version, const std::string& extra = "") {
        return R"({"version":")" + version + "\"" + extra +
               R"(,"platforms":{"windows-x86_64":{"url":"https://dl.example/q.zip","signature":"c2ln"}}})";
    }

    // Asks for a check and waits until it has ended (or was never started).
    void check_now(std::string_view reason) {
        update_checker::request_update_check(app, reason);
        ASSERT_TRUE(test::eventually([&] { return idle(); }));
    }

    // The order of these members matters. They are destroyed from last to first, so the app goes
    // before the folder, the server and the clock that it uses, and tmp must exist before the app
    // is built from its path.
    test::ScriptedClock clock{test::utc(2025, 5, 1, 9, 30, 0)};
    test::HttpsServer server;
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    test::LogCapture log;
};

// The first failure holds checks for 6 h (21600 s) and the second for 12 h (43200 s). Neither
// failure may emit an event or count as a find.
TEST_F(UpdateCheckerTest, UnreachableServerWarnsAndTheNextCheckWaitsForTheBackoff) {
    server.route("/latest.json", {.status = 200, .body = manifest("0.2.0")});
    // The route would deliver a newer release, so any check that still reached the server would
    // show up as a find and not as a warning.
    server.stop();
    use_endpoint("/latest.json");
    update_checker::request_update_check(app, "startup");
    // Waits for the log line as well as the flag, since the line is what the assertions read next.
    ASSERT_TRUE(test::eventually([&] { return idle() && !log.lines().empty(); }));
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[WARN] Updater: check failed (startup): ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("; the next check waits 21600 s")) << lines[0];
    // One second short of the backoff: even a check asked for from the tray must do nothing. The
    // next advance reaches the limit exactly, and there the check has to run.
    clock.advance(std::chrono::hours(6) - 1s);
    check_now("tray");
    EXPECT_EQ(log.lines().size(), 1u) << "nothing tried, nothing logged while the backoff lasts";
    clock.advance(1s);
    update_checker::request_update_check(app, "tray");
    ASSERT_TRUE(test::eventually([&] { return idle() && log.lines().size() == 2; }));
    EXPECT_TRUE(log.lines()[1].starts_with("[WARN] Updater: check failed (tray): ")) << log.lines()[1];
    EXPECT_TRUE(log.lines()[1].ends_with("; the next check waits 43200 s")) << log.lines()[1];
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_FALSE(state().update_found);
}

// Retry-After may be a date or a number of seconds, and it takes the place of the 6 h backoff: the
// first row is asked again after 300 s. The wait is capped at one day. Row two starts at 09:35 on
// 1 May, so its date lies 172500 s ahead and is cut to 86400 s.
TEST_F(UpdateCheckerTest, A429Or503WithRetryAfterHoldsEveryCheckUntilItsTime) {
    struct Case {
        int status;
        std::string retry_after;
        std::chrono::seconds wait;
    } cases[] = {
        // The rows follow each other on the scripted clock, which starts at 09:30 on 1 May.
        {503, "Thu, 01 May 2025 09:35:00 GMT", 300s},
        {503, "Sat, 03 May 2025 09:30:00 GMT", 86400s},  // two days less five minutes, cut to one
        {503, "120", 120s},
        {429, "120", 120s},
    };
    use_endpoint("/latest.json");
    int asked = 0;
    for (const Case& c : cases) {
        const std::string why = std::to_string(c.status) + " " + c.retry_after;
        server.route("/latest.json", {.status = c.status, .headers = {{"Retry-After", c.retry_after}}});
        const std::size_t before = log.lines().size();
        check_now("tray");
        // Every row reaches the server twice, once for the refusal and once after the wait, and
        // the counter is raised at these two places only. In between, the count must stand still.
        ASSERT_EQ(server.count("/latest.json"), ++asked) << why;
        ASSERT_EQ(log.lines().size(), before + 1) << why;
        EXPECT_TRUE(log.lines().back().ends_with("; the server asked to be left alone for " +
                                                 std::to_string(c.wait.count()) + " s (Retry-After)"))
            << log.lines().back();
        // The hold applies whatever the reason for the check, so a request from the tray gets no
        // exception.
        for (const char* reason : {"tray", "startup", "tray"}) check_now(reason);
        clock.advance(c.wait - 1s);
        check_now("tray");
        EXPECT_EQ(server.count("/latest.json"), asked) << why << ": not asked before its time";
        EXPECT_EQ(log.lines().size(), before + 1) << why << ": one line for the answer, none per check left out";
        // Set while the server is still being left alone, so the first request let through gets
        // the good answer. Its success clears the hold and the next row starts free.
        server.route("/latest.json", {.status = 204});
        clock.advance(1s);
        check_now("tray");
        EXPECT_EQ(server.count("/latest.json"), ++asked) << why << ": asked again once the time has come";
        EXPECT_EQ(log.lines().back(), "[INFO] Updater: no update (tray)") << why;
    }
}

// Failures at 0 h and 6 h give waits of 6 h and 12 h; the success at 18 h resets the series, so
// the failure right after it waits 6 h again and not 24 h.
TEST_F(UpdateCheckerTest, AFailedCheckBacksOffDoublingAndASuccessStartsAfresh) {
    use_endpoint("/latest.json");
    server.route("/latest.json", {.status = 502});
    const std::string failed = "[WARN] Updater: check failed (tray): the update server answered 502 Bad Gateway";
    check_now("tray");
    clock.advance(6h);
    check_now("tray");
    // Falls into the 12 h backoff just begun, so it neither asks nor logs. That is why five calls
    // make only four requests and four lines.
    check_now("tray");
    clock.advance(12h);
    server.route("/latest.json", {.status = 204});
    check_now("tray");
    server.route("/latest.json", {.status = 500});
    // Runs without moving the clock: after a success a check from the tray is not held back.
    check_now("tray");
    EXPECT_EQ(log.lines(),
              (Lines{failed + "; the next check waits 21600 s", failed + "; the next check waits 43200 s",
                     "[INFO] Updater: no update (tray)",
                     "[WARN] Updater: check failed (tray): the update server answered 500 Internal Server Error; "
                     "the next check waits 21600 s"}));
    EXPECT_EQ(server.count("/latest.json"), 4);
}

// Idle checks are limited to one per 6 h even when they succeed. The loop makes 156 requests, the
// last at 12 h 55 min, and only those at steps 0, 72 and 144 get through.
TEST_F(UpdateCheckerTest, WalkingAwayOftenChecksOncePerInterval) {
    server.route("/latest.json", {.status = 204});
    use_endpoint("/latest.json");
    // The owner leaves the till every five minutes for thirteen hours: checks at 0, 6 h and 12 h.
    for (int i = 0; i < 13 * 12; ++i) {
        check_now("idle");
        clock.advance(5min);
    }
    EXPECT_EQ(server.count("/latest.json"), 3);
    EXPECT_EQ(log.lines(), (Lines(3, "[INFO] Updater: no update (idle)")));
}

// The fraction is 0.25 from 09:00 and the clock stands at 09:30, so the rollout has started. The
// bucket 0.2499 is inside, while 0.25 itself is already outside.
TEST_F(UpdateCheckerTest, AStagedReleaseIsAnnouncedOnlyInsideItsFraction) {
    server.route(
        "/latest.json",
        {.status = 200, .body = manifest("0.2.0", R"(,"rollout":{"fraction":0.25,"start":"2025-05-01T09:00:00Z"})")});
    struct Case {
        double bucket;
        bool announced;
    } cases[] = {{0.1, true}, {0.2499, true}, {0.25, false}, {0.9, false}};
    for (const Case& c : cases) {
        // Every case needs an app of its own: a find ends all checking in that app, so a shared
        // one would never ask again after the first row.
        test::TempDir dir;
        test::RecordingApp shop{dir.path()};
        auto s = test_settings(server.url("/latest.json"));
        s.extra_ca_file = server.ca_file();
        s.rollout_bucket = c.bucket;
        // Without the scripted clock the start would be compared with the default clock, and the
        // result could depend on the day the test runs.
        s.clock = clock.source();
        shop.states().manage<self_updater::Component>(s);
        shop.states().manage<update_checker::UpdateCheckerState>();
        auto& shop_state = shop.state<update_checker::UpdateCheckerState>();
        update_checker::request_update_check(shop, "startup");
        ASSERT_TRUE(test::eventually([&] { return !shop_state.check_running.load(); }));
        std::promise<CommandResult> answer;
        dispatch(shop, command_table(), "get_update_available", json::object(),
                 [&](CommandResult r) { answer.set_value(std::move(r)); });
        auto told = answer.get_future().get();
        ASSERT_TRUE(told) << told.error();
        const auto events = shop.emitted("update-available");
        EXPECT_EQ(events.size(), c.announced ? 1u : 0u) << c.bucket;
        // The expectation above does not stop the test, so at(0) is used: if the event is missing
        // it throws instead of reading past the end.
        EXPECT_EQ(json(*told), c.announced ? events.at(0) : json(nullptr))
            << c.bucket << ": the page that asks hears what the event said";
    }
}

// Here the server does send a manifest, so the outcome comes from comparing versions and not from
// the status. It must look the same as a 204 in the log and leave nothing for a page to find.
TEST_F(UpdateCheckerTest, EqualVersionIsNoUpdate) {
    server.route("/latest.json", {.status = 200, .body = manifest("0.1.0")});
    use_endpoint("/latest.json");
    update_checker::request_update_check(app, "startup");
    ASSERT_TRUE(test::eventually([&] { return idle() && !log.lines().empty(); }));
    EXPECT_EQ(log.lines(), (Lines{"[INFO] Updater: no update (startup)"}));
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_FALSE(state().latest());
    EXPECT_EQ(asked(), json(nullptr));
}

TEST_F(UpdateCheckerTest, NoContentIsNoUpdate) {
    server.route("/latest.json", {.status = 204});
    use_endpoint("/latest.json");
    update_checker::request_update_check(app, "idle");
    ASSERT_TRUE(test::eventually([&] { return idle() && !log.lines().empty(); }));
    EXPECT_EQ(log.lines(), (Lines{"[INFO] Updater: no update (idle)"}));
}

// Once a release is known, later requests must neither ask the server nor announce it again. The
// find stays in the state, so a page that loads after the event can still fetch it, and it must
// equal the event's content field for field.
TEST_F(UpdateCheckerTest, AFindIsAnnouncedOnceAndEndsAllChecking) {
    server.route("/latest.json", {.status = 200, .body = manifest("0.2.0", R"(,"notes":"New")")});
    use_endpoint("/latest.json");
    EXPECT_EQ(asked(), json(nullptr));
    update_checker::request_update_check(app, "startup");
    ASSERT_TRUE(test::eventually([&] { return idle() && state().update_found; }));
    json expected = {{"version", "0.2.0"},
                     {"currentVersion", "0.1.0"},
                     {"notes", "New"},
                     {"pubDate", nullptr},
                     {"downloadUrl", "https://dl.example/q.zip"},
                     {"target", "windows-x86_64"}};
    EXPECT_EQ(log.lines(), (Lines{"[INFO] Updater: update available (startup): 0.2.0 (current 0.1.0)"}));
    ASSERT_EQ(app.emitted("update-available"), (std::vector<json>{expected}));
    ASSERT_TRUE(state().latest());
    EXPECT_EQ(nlohmann::json(update_checker::to_json(*state().latest())), expected);
    EXPECT_EQ(asked(), expected) << "the find is there for a page that missed the event";

    for (int i = 0; i < 3; ++i) update_checker::request_update_check(app, "idle");
    // Ends the runtime before counting, so that a check started by mistake could not slip in after
    // the numbers were read.
    app.runtime().shutdown();
    EXPECT_EQ(server.count("/latest.json"), 1);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(app.emitted().size(), 1u);
}

// A request made while a check is running is dropped, not queued: only the start-up check reaches
// the server and the log. The delay of 1500 ms keeps that check in flight while the second request
// is made.
TEST_F(UpdateCheckerTest, OnlyOneCheckAtATime) {
    server.route("/latest.json", {.status = 204, .delay_ms = 1500});
    use_endpoint("/latest.json");
    update_checker::request_update_check(app, "startup");
    // Read without waiting: the flag has to be set by the request itself, or a second request
    // could start a check of its own.
    EXPECT_TRUE(state().check_running);
    update_checker::request_update_check(app, "tray");
    ASSERT_TRUE(test::eventually([&] { return idle(); }));
    EXPECT_EQ(server.count("/latest.json"), 1);
    EXPECT_EQ(log.lines(), (Lines{"[INFO] Updater: no update (startup)"}));
    // Once it has ended the next request checks again.
    update_checker::request_update_check(app, "tray");
    ASSERT_TRUE(test::eventually([&] { return idle() && log.lines().size() == 2; }));
    EXPECT_EQ(server.count("/latest.json"), 2);
}

// A check that cannot even be set up must still clear the running flag, or no later check could
// ever start. Its log line says "builder failed" and names no wait.
TEST_F(UpdateCheckerTest, BuilderFailuresAreLoggedAndReleaseTheCheck) {
    update_checker::request_update_check(app, "startup");
    ASSERT_TRUE(test::eventually([&] { return idle() && !log.lines().empty(); }));
    auto s = test_settings("");
    // Registered only after the first check has ended, so the second gets past the missing
    // component and fails on the endpoint instead.
    app.states().manage<self_updater::Component>(s);
    clock.advance(6h);  // the start-up check was this interval's
    update_checker::request_update_check(app, "idle");
    ASSERT_TRUE(test::eventually([&] { return idle() && log.lines().size() == 2; }));
    EXPECT_EQ(log.lines(),
              (Lines{"[WARN] Updater: builder failed (startup): the self-updater component is not registered",
                     "[WARN] Updater: builder failed (idle): no self-update endpoint is configured"}));
}

// Shutdown must cancel a request in flight and return only once that check has ended, since the
// log and the flag are read right after it without waiting.
TEST_F(UpdateCheckerTest, StoppingTheRuntimeAbandonsACheckWaitingForTheServer) {
    server.route("/latest.json", {.hang = true});
    auto s = test_settings(server.url("/latest.json"));
    s.extra_ca_file = server.ca_file();
    s.timeout = 0ms;  // no time-out of its own: only the stop can end it
    app.states().manage<self_updater::Component>(s);
    update_checker::request_update_check(app, "startup");
    // Makes sure the request has reached the server before the stop; otherwise the test might only
    // show a check that was ended before it connected.
    ASSERT_TRUE(test::eventually([&] { return server.count("/latest.json") == 1; }));
    app.runtime().shutdown();
    EXPECT_EQ(log.lines(), (Lines{"[WARN] Updater: check failed (startup): request cancelled"}));
    EXPECT_FALSE(state().check_running);
}

TEST_F(UpdateCheckerTest, MalformedManifestFailsTheCheck) {
    server.route("/latest.json", {.status = 200, .body = R"({"version":"0.2.0","platforms":{}})"});
    use_endpoint("/latest.json");
    update_checker::request_update_check(app, "startup");
    ASSERT_TRUE(test::eventually([&] { return idle() && !log.lines().empty(); }));
    // The whole line is compared, so a manifest that arrived but cannot be used is logged without
    // the "next check waits" ending that a failed request or a 5xx answer gets.
    EXPECT_EQ(log.lines(), (Lines{"[WARN] Updater: check failed (startup): the update manifest has no entry for the "
                                  "platform windows-x86_64"}));
    EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
}  // namespace quorvel
