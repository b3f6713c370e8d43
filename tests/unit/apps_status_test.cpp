/*
 * Installs fake applications into a temporary Wine prefix, publishes manifests on a local HTTPS
 * server and checks the status cards that get_apps_with_status builds from the two. A typical test
 * calls install_pos, then serve_pos_manifest, and compares the card's JSON with status_json. Other
 * tests go a level lower, to fetch_manifest with its error texts and its waiting gate, or a level
 * higher, to the dispatched command and its log lines. WINEPREFIX and manifest_cache() outlive a
 * single test, so the fixture removes the one and the conditional request test clears the other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/commands.h"
#include "apps_manager/apps_manager.h"
#include "apps_manager/manifest.h"
#include "shell_core/dispatch.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/scripted_clock.h"
#include "support/temp_dir.h"

namespace quorvel::apps_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A private Wine prefix for the installed applications, and the HTTPS test server as the
// distribution server.
class AppsStatus : public ::testing::Test {
protected:
    // WINEPREFIX steers the search for installed applications into tmp. The extra CA is needed
    // because a fetch without it refuses the server's certificate.
    void SetUp() override {
        ::setenv("WINEPREFIX", (tmp / "prefix").c_str(), 1);
        config = *load_config(default_config_json(), std::nullopt);
        config.distribution_base_url = server.url("");
        config.tls_extra_ca_file = server.ca_file();
    }
    // The variable belongs to the whole process and would point later tests at this prefix. It is
    // removed, not set back to a former value.
    void TearDown() override { ::unsetenv("WINEPREFIX"); }

    // Writes an executable and the AIR descriptor that holds the versions. A nullopt leaves its
    // element out altogether. The values go into the XML unescaped, so they must not contain
    // markup. A second call for the same folder replaces the versions, which
    // DottedLabelsAreComparedAsPlainVersions relies on.
    void install(std::string_view folder, std::string_view exe, std::optional<std::string> number,
                 std::optional<std::string> label) {
        fs::path dir = tmp / "prefix" / "drive_c" / "Program Files" / folder;
        fs::create_directories(dir / "META-INF" / "AIR");
        test::write_file(dir / exe, "MZ");
        std::string xml =
            R"(<?xml version="1.0" encoding="utf-8"?><application xmlns="http://ns.adobe.com/air/application/33.1">)";
        if (number) xml += "<versionNumber>" + *number + "</versionNumber>";
        if (label) xml += "<versionLabel>" + *label + "</versionLabel>";
        test::write_file(dir / "META-INF" / "AIR" / "application.xml", xml + "</application>");
    }
    void install_pos(std::optional<std::string> number, std::optional<std::string> label) {
        install("ZELBO POS", "ZELBOPOS.exe", std::move(number), std::move(label));
    }
    void serve_pos_manifest(const std::string& body, int status = 200) {
        server.route("/ZELBOPOS/.latest.json", {.status = status, .body = body});
    }
    // The label is the first argument although the number comes first in the JSON. Both are pasted
    // in unescaped, so a quote or backslash would break the body.
    static std::string manifest(const std::string& label, const std::string& number = "1.4.2") {
        return R"({"versionNumber": ")" + number + R"(", "versionLabel": ")" + label +
               R"(", "platforms": {"windows": {"url": "https://127.0.0.1:1/ZELBOPOS-Setup.exe"}}})";
    }

    test::TempDir tmp;
    test::HttpsServer server;
    Config config;
};

// The arguments are json so that nullptr can stand for a null field. iv and lv are the versions
// shown on the card; the four after them are the raw values from the descriptor and the manifest.
json status_json(bool installed, json iv, json lv, json ivn, json ivl, json lvn, json lvl, bool update) {
    return {{"installed", installed},          {"installed_version", iv},        {"latest_version", lv},
            {"installed_version_number", ivn}, {"installed_version_label", ivl}, {"latest_version_number", lvn},
            {"latest_version_label", lvl},     {"update_available", update}};
}

const json not_installed = status_json(false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);

TEST_F(AppsStatus, NothingInstalledGivesTwoEmptyCardsWithoutAnyRequest) {
    auto cards = get_apps_with_status(config);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(nlohmann::json(to_json(cards[0])),
              (json{{"id", "zelbopos"},
                    {"name", "ZELBO POS"},
                    {"description", "invoice register system at your Point-Of-Sale."},
                    {"status", not_installed}}));
    EXPECT_EQ(nlohmann::json(to_json(cards[1])), (json{{"id", "zelbooffice"},
                                                       {"name", "ZELBO Office"},
                                                       {"description", "the management app for your ZELBO POS system."},
                                                       {"status", not_installed}}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AppsStatus, InstalledLabelIsComparedWithTheManifestLabel) {
    install_pos("1.4.1", "5120");
    struct Case {
        std::string latest_label;
        bool update;
    };
    // The installed label is 5120, so only the higher 5121 is an update; 5119 differs too, but an
    // older release is not offered.
    const Case cases[] = {{"5121", true}, {"5120", false}, {"5119", false}};
    int requests = 0;
    for (const Case& c : cases) {
        serve_pos_manifest(manifest(c.latest_label));
        auto cards = get_apps_with_status(config);
        ASSERT_EQ(cards.size(), 2u);
        EXPECT_EQ(nlohmann::json(to_json(cards[0])["status"]),
                  status_json(true, "5120", c.latest_label, "1.4.1", "5120", "1.4.2", c.latest_label, c.update))
            << c.latest_label;
        EXPECT_EQ(nlohmann::json(to_json(cards[1])["status"]), not_installed);
        // Only the installed application's manifest is asked for, once per call.
        EXPECT_EQ(server.count("/ZELBOPOS/.latest.json"), ++requests);
        EXPECT_EQ(server.count("/ZELBOOffice/.latest.json"), 0);
    }
}

TEST_F(AppsStatus, DottedLabelsAreComparedAsPlainVersions) {
    install_pos("1.0.0", "2.4.1");
    serve_pos_manifest(manifest("2.10.0"));
    auto card = to_json(get_apps_with_status(config)[0]);
    // A dotted label is cut down to its first two parts, joined without the dot: 2.4.1 becomes 24
    // and 2.10.0 becomes 210. These compare as integers, and 210 is above 24. The raw labels stay
    // in their own fields.
    EXPECT_EQ(nlohmann::json(card["status"]),
              status_json(true, "24", "210", "1.0.0", "2.4.1", "1.4.2", "2.10.0", true));

    install_pos("1.0.0", "2.10");
    serve_pos_manifest(manifest("3.0"));
    card = to_json(get_apps_with_status(config)[0]);
    // 2.10 gives 210 and 3.0 gives 30; as 30 is below 210, no update is reported.
    EXPECT_EQ(nlohmann::json(card["status"]), status_json(true, "210", "30", "1.0.0", "2.10", "1.4.2", "3.0", false));
}

TEST_F(AppsStatus, FailedOrUndecodableManifestsLeaveTheLatestValuesEmpty) {
    install_pos("1.4.1", "5120");
    // Each body carries the label 9999, so using part of a refused body, or reading the one sent
    // with status 500, would show up in latest_version.
    const std::pair<const char*, test::Route> cases[] = {
        {"status 500", {.status = 500, .body = manifest("9999")}},
        {"malformed JSON", {.body = R"({"versionLabel": "9999",)"}},
        {"windows entry without url", {.body = R"({"versionLabel": "9999", "platforms": {"windows": {}}})"}},
        {"wrong type", {.body = R"({"versionLabel": 9999})"}},
        {"key given twice", {.body = R"({"versionLabel": "9999", "versionLabel": "9998"})"}},
    };
    for (const auto& [name, route] : cases) {
        server.route("/ZELBOPOS/.latest.json", route);
        auto card = to_json(get_apps_with_status(config)[0]);
        EXPECT_EQ(nlohmann::json(card["status"]),
                  status_json(true, "5120", nullptr, "1.4.1", "5120", nullptr, nullptr, false))
            << name;
    }
    // And an unreachable server.
    server.stop();
    auto card = to_json(get_apps_with_status(config)[0]);
    EXPECT_EQ(nlohmann::json(card["status"]),
              status_json(true, "5120", nullptr, "1.4.1", "5120", nullptr, nullptr, false));
}

TEST_F(AppsStatus, ShuttingDownEndsAFetchFromAServerThatNeverAnswers) {
    // Without this the program could not exit while a manifest request hung: the runtime waits
    // for its workers.
    install_pos("1.4.1", "5120");
    server.route("/ZELBOPOS/.latest.json", {.hang = true});
    std::stop_source shutdown;
    // The call gets its own thread because it blocks in the hanging request. The loop below waits
    // until the server has counted that request, so the stop hits a fetch under way and not one
    // yet to begin.
    auto cards = std::async(std::launch::async, [&] { return get_apps_with_status(config, shutdown.get_token()); });
    while (server.count("/ZELBOPOS/.latest.json") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shutdown.request_stop();
    ASSERT_EQ(cards.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // An interrupted fetch counts as a failed one: the cards still come back, with the installed
    // values filled in and the latest ones null.
    EXPECT_EQ(nlohmann::json(to_json(cards.get()[0])["status"]),
              status_json(true, "5120", nullptr, "1.4.1", "5120", nullptr, nullptr, false));
}

TEST_F(AppsStatus, WithoutLatestLabelTheNumberIsComparedAsText) {
    install_pos("1.4.1", "5120");
    serve_pos_manifest(R"({"versionNumber": "1.4.2"})");
    // Lacking a label, the manifest's number becomes latest_version, and it is not shortened:
    // 1.4.2 stays 1.4.2. Against 5120 the pair is neither two integers nor two semantic versions,
    // so the mere difference makes it an update.
    auto card = to_json(get_apps_with_status(config)[0]);
    EXPECT_EQ(nlohmann::json(card["status"]),
              status_json(true, "5120", "1.4.2", "1.4.1", "5120", "1.4.2", nullptr, true));
}

TEST_F(AppsStatus, WithoutInstalledLabelThereIsNoUpdate) {
    // The installed side has no such fallback: 1.4.1 is reported as the number, but
    // installed_version stays null and update_available false, even with 5121 on the server.
    install_pos("1.4.1", std::nullopt);
    install("ZELBO Office", "ZELBO Office.exe", std::nullopt, std::nullopt);
    serve_pos_manifest(manifest("5121", "2.0.0"));
    server.route("/ZELBOOffice/.latest.json", {.body = R"({"versionLabel": "77"})"});
    auto cards = get_apps_with_status(config);
    EXPECT_EQ(nlohmann::json(to_json(cards[0])["status"]),
              status_json(true, nullptr, "5121", "1.4.1", nullptr, "2.0.0", "5121", false));
    EXPECT_EQ(nlohmann::json(to_json(cards[1])["status"]),
              status_json(true, nullptr, "77", nullptr, nullptr, nullptr, "77", false));
    // An application without any version still counts as installed, so its manifest is fetched.
    EXPECT_EQ(server.count("/ZELBOOffice/.latest.json"), 1);
}

TEST_F(AppsStatus, ManifestFetchFailuresCarryTheirTexts) {
    const std::string url = server.url("/ZELBOPOS/.latest.json");
    const auto options = request_options(config);
    server.route("/ZELBOPOS/.latest.json", {.status = 404});
    EXPECT_EQ(fetch_manifest(url, options).error(), "Manifest fetch failed: " + url + " (404 Not Found)");
    server.route("/ZELBOPOS/.latest.json", {.status = 599});
    EXPECT_EQ(fetch_manifest(url, options).error(), "Manifest fetch failed: " + url + " (599 <unknown status code>)");
    // A successful status with an unusable body yields the decoder's text instead of the "Manifest
    // fetch failed" one.
    server.route("/ZELBOPOS/.latest.json", {.body = "<html>"});
    EXPECT_TRUE(fetch_manifest(url, options).error().starts_with(undecodable_body));
    // Redirects are followed to the manifest.
    server.route("/old.json", {.status = 301, .headers = {{"Location", "/ZELBOPOS/.latest.json"}}});
    server.route("/ZELBOPOS/.latest.json", {.body = manifest("42")});
    auto redirected = fetch_manifest(server.url("/old.json"), options);
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(redirected->version_label, "42");
    // Without the test CA the server is not trusted.
    EXPECT_FALSE(fetch_manifest(url, http::Options{}));
}

TEST_F(AppsStatus, AManifestServerThatAsksForTimeIsNotAskedBeforeIt) {
    test::ScriptedClock clock(test::utc(2025, 5, 1, 9, 30, 0));
    test::LogCapture log;
    // The gate reads the scripted clock and a fixed random value, so the 300 s pass without real
    // waiting and the moment the hold ends is exact.
    server_manners::Gate gate({}, clock.source(), test::fixed_random(0.0), log_server_wait);
    const std::string url = server.url("/ZELBOPOS/.latest.json");
    const std::string busy = "Manifest fetch failed: " + url + " (503 Service Unavailable)";
    const auto options = manifest_options(config);
    server.route("/ZELBOPOS/.latest.json", {.status = 503, .headers = {{"Retry-After", "300"}}});
    EXPECT_EQ(fetch_manifest(url, options, gate).error(), busy);
    // The server has recovered by now, so a request sent too early would succeed and return 42;
    // the repeated 503 text shows that none was sent.
    server.route("/ZELBOPOS/.latest.json", {.body = manifest("42")});
    clock.advance(299s);
    EXPECT_EQ(fetch_manifest(url, options, gate).error(), busy) << "the owner sees the answer that still holds";
    // This path was not asked before: the hold covers the whole host, and the remembered status is
    // reported with the URL of the current call.
    EXPECT_EQ(fetch_manifest(server.url("/ZELBOPOS-Mobile/.latest.json"), options, gate).error(),
              "Manifest fetch failed: " + server.url("/ZELBOPOS-Mobile/.latest.json") + " (503 Service Unavailable)")
        << "the whole server is left alone";
    EXPECT_EQ(server.count("/ZELBOPOS/.latest.json"), 1);
    EXPECT_EQ(log.matching("Apps: "), (std::vector<std::string>{"[WARN] Apps: " + server.url("") +
                                                                " answered 503 Service Unavailable and asked to be "
                                                                "left alone for 300 s (Retry-After)"}));
    // 299 + 1 = 300: the hold is over exactly when the requested time is reached, not a moment
    // after it.
    clock.advance(1s);
    auto fetched = fetch_manifest(url, options, gate);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->version_label, "42");
    EXPECT_EQ(server.count("/ZELBOPOS/.latest.json"), 2);
}

TEST_F(AppsStatus, CommandLogsItsNameAndTheWholeResult) {
    test::LogCapture log;
    test::RecordingApp app(tmp / "data");
    std::promise<CommandResult> answer;
    // The fixture's config is not passed here; the prefix is empty, so both cards are the
    // not-installed ones. The promise lets the test wait for the answer whichever thread delivers
    // it.
    dispatch(app, command_table(), "apps_get_apps_with_status", json::object(),
             [&](CommandResult result) { answer.set_value(std::move(result)); });
    CommandResult result = answer.get_future().get();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->is_array());
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0]["id"], "zelbopos");
    EXPECT_EQ((*result)[1]["id"], "zelbooffice");
    for (const json& card : *result) EXPECT_EQ(card["status"], not_installed);
    const std::string none =
        "installed: false, installed_version: none, latest_version: none, "
        "installed_version_number: none, installed_version_label: none, "
        "latest_version_number: none, latest_version_label: none, update_available: false";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[INFO] apps_get_apps_with_status",
                  "[INFO] get_apps_with_status [AppCard { id: \"zelbopos\", name: \"ZELBO POS\", description: "
                  "\"invoice register system at your Point-Of-Sale.\", status: AppStatus { " +
                      none +
                      " } }, AppCard { id: \"zelbooffice\", name: \"ZELBO Office\", description: \"the management "
                      "app for your ZELBO POS system.\", status: AppStatus { " +
                      none + " } }]",
              }));
}

// Each manifest request carries the validator of the last answer; a 304 gives the page the same
// cards as the full answer did, and a changed manifest is read anew.
TEST_F(AppsStatus, ManifestsAreAskedForConditionallyAndA304GivesTheSameCards) {
    install_pos("1.4.1", "5120");
    const std::string path = "/ZELBOPOS/.latest.json";
    const std::string modified = "Tue, 15 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        test::Route route;
        std::optional<std::string> if_none_match, if_modified_since;
        int second_status;
    };
    // The expected headers are those of the second request: the ETag goes back as If-None-Match
    // and Last-Modified as If-Modified-Since, both if both were given. Without either there is no
    // condition to send, and the answer is a full 200.
    const std::vector<Case> cases = {
        {"ETag", {.body = manifest("5121"), .etag = "\"m1\""}, "\"m1\"", std::nullopt, 304},
        {"Last-Modified", {.body = manifest("5121"), .last_modified = modified}, std::nullopt, modified, 304},
        {"both", {.body = manifest("5121"), .etag = "\"m1\"", .last_modified = modified}, "\"m1\"", modified, 304},
        {"no validator", {.body = manifest("5121")}, std::nullopt, std::nullopt, 200},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache outlives a call; without this the first request of a case could carry the
        // validator of the case before.
        manifest_cache().clear();
        server.route(path, c.route);
        const json first = to_json(get_apps_with_status(config));
        const json second = to_json(get_apps_with_status(config));
        EXPECT_EQ(second, first);
        // Two failed fetches would also give equal cards, so this makes sure the manifest was
        // really read.
        EXPECT_EQ(first[0]["status"]["latest_version"], "5121");
        // seen carries the size of the list from case to case: after two answers in the first
        // case, the second asks with 2 + 2 = 4. The last entry then belongs to the second call.
        const auto answers = server.transfers(path, seen + 2);
        seen = answers.size();
        ASSERT_GE(answers.size(), 2u);
        const auto& last = answers.back();
        EXPECT_EQ(last.status, c.second_status);
        EXPECT_EQ(last.if_none_match, c.if_none_match);
        EXPECT_EQ(last.if_modified_since, c.if_modified_since);
    }
    // A new release on the server is a full answer again, and the cards follow it.
    server.route(path, {.body = manifest("5121"), .etag = "\"m1\""});
    // The last case had no validator, so this call, whose cards are dropped, is there to put "m1"
    // into the cache.
    get_apps_with_status(config);
    server.route(path, {.body = manifest("5122"), .etag = "\"m2\""});
    const json changed = to_json(get_apps_with_status(config));
    EXPECT_EQ(changed[0]["status"]["latest_version"], "5122");
    EXPECT_EQ(server.transfers(path, seen + 2).back().status, 200);
    EXPECT_EQ(server.transfers(path).back().if_none_match, "\"m1\"");
}

TEST(AppsStatusLog, DescribesPresentValuesQuoted) {
    AppCard card{"zelbopos", "ZELBO POS", "d", {}};
    card.status.installed = true;
    card.status.installed_version = "24";
    card.status.latest_version_label = "say \"hi\"";
    card.status.update_available = true;
    // Strings are quoted with inner quotes escaped, while an absent value is a bare none and so
    // cannot be confused with the text "none".
    EXPECT_EQ(describe({card}),
              "[AppCard { id: \"zelbopos\", name: \"ZELBO POS\", description: \"d\", status: AppStatus { installed: "
              "true, installed_version: \"24\", latest_version: none, installed_version_number: none, "
              "installed_version_label: none, latest_version_number: none, latest_version_label: \"say \\\"hi\\\"\", "
              "update_available: true } }]");
}

}  // namespace
}  // namespace quorvel::apps_manager
