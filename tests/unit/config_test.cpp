/*
 * Loads the built-in configuration, alone or with an override file on top, and checks the merged
 * values. load_config returns either a Config or an error text, and the refusal tests look for a
 * telling part of that text. Override files are written to a temporary folder and rewritten
 * between loads. Together the tests fix the units, the accepted ranges, the defaults and the base
 * folder for relative paths.
 */
#include <gtest/gtest.h>

#include "contract/config.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

TEST(Config, BuiltInDefaultsAreComplete) {
    auto config = load_config(default_config_json(), std::nullopt);
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->distribution_base_url.starts_with("https://"));
    EXPECT_TRUE(config->updater_endpoint.ends_with("/Quorvel/.updates/latest.json"));
    // The length check catches a key that was left out or cut short.
    EXPECT_EQ(config->updater_pubkey.size(), 152u);
    // These two values stay empty unless an override gives them.
    EXPECT_FALSE(config->tls_extra_ca_file);
    EXPECT_FALSE(config->ui_dir);
}

TEST(Config, OverrideReplacesOnlyTheKeysItGives) {
    test::TempDir tmp;
    test::write_file(tmp / "over.json",
                     R"({"probe_url": "https://127.0.0.1:8443/probe", "tls_extra_ca_file": "/tmp/ca.pem"})");
    // This result stays in use further down, although the file is rewritten in between: the later
    // checks of the hidden interval, the idle threshold and the base address still read this first
    // load.
    auto config = load_config(default_config_json(), tmp / "over.json");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->probe_url, "https://127.0.0.1:8443/probe");
    EXPECT_EQ(config->tls_extra_ca_file, std::filesystem::path("/tmp/ca.pem"));
    // Not named in the override, so the default of six hours must survive the merge.
    EXPECT_EQ(config->apps_check_interval, std::chrono::hours(6));
    EXPECT_TRUE(config->updater_publishers.empty()) << "nobody signs the program's installer until named";
    test::write_file(tmp / "over.json", R"({"apps_check_interval_s": 604800})");
    // 604800 seconds is 7 times 86400, the largest value accepted.
    EXPECT_EQ(load_config(default_config_json(), tmp / "over.json")->apps_check_interval, std::chrono::days(7));
    EXPECT_EQ(config->probe_interval_hidden, std::chrono::minutes(1));
    EXPECT_EQ(config->idle_threshold, std::chrono::seconds(20));
    // Each row gives one or both millisecond keys. A key left out keeps its default, one minute
    // for the hidden interval and 20 seconds for the idle threshold. The second row uses both ends
    // of the range, 1000 and 86400000, which is one day.
    struct Good {
        const char* content;
        std::chrono::milliseconds hidden, idle;
    } goods[] = {
        {R"({"probe_interval_hidden_ms": 5000})", std::chrono::seconds(5), std::chrono::seconds(20)},
        {R"({"probe_interval_hidden_ms": 1000, "idle_threshold_ms": 86400000})", std::chrono::seconds(1),
         std::chrono::days(1)},
        {R"({"idle_threshold_ms": 3000})", std::chrono::minutes(1), std::chrono::seconds(3)},
    };
    for (const Good& g : goods) {
        test::write_file(tmp / "over.json", g.content);
        auto good = load_config(default_config_json(), tmp / "over.json");
        ASSERT_TRUE(good) << g.content << ": " << good.error();
        EXPECT_EQ(good->probe_interval_hidden, g.hidden) << g.content;
        EXPECT_EQ(good->idle_threshold, g.idle) << g.content;
    }
    test::write_file(tmp / "over.json", R"({"updater_publishers": ["ZELBO d.o.o.", "AB:cd"]})");
    EXPECT_EQ(load_config(default_config_json(), tmp / "over.json")->updater_publishers,
              (std::vector<std::string>{"ZELBO d.o.o.", "AB:cd"}));
    // A load without an override supplies the expected value, so this check need not repeat the
    // address.
    auto defaults = load_config(default_config_json(), std::nullopt);
    EXPECT_EQ(config->distribution_base_url, defaults->distribution_base_url);
}

// The base is the folder of the override file, not the working directory: "pages" in
// conf/over.json becomes conf/pages.
TEST(Config, RelativePathsInAnOverrideAreTakenFromItsFolder) {
    test::TempDir tmp;
    std::filesystem::create_directories(tmp / "conf");
    test::write_file(tmp / "conf" / "over.json", R"({"ui_dir": "pages", "tls_extra_ca_file": "ca/test.pem"})");
    auto config = load_config(default_config_json(), tmp / "conf" / "over.json");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->ui_dir, tmp / "conf" / "pages");
    EXPECT_EQ(config->tls_extra_ca_file, tmp / "conf" / "ca" / "test.pem");
}

// An unknown key is an error, so a slip such as "probe_ur1", with a digit one, cannot pass
// unnoticed. Numbers just outside the range, fractions and numbers written as strings are refused
// with the same message.
TEST(Config, BadOverridesAreRefusedWithTheReason) {
    struct Case {
        const char* content;
        // Only a part of the message has to match, so later rows for the same key quote just its
        // range.
        const char* reason;
    } cases[] = {
        {R"({"probe_ur1": "https://x"})", "unknown configuration key probe_ur1"},
        {R"({"probe_url": 5})", "probe_url must be a string"},
        {R"({"probe_url": ""})", "probe_url is missing"},
        {R"(["probe_url"])", "must hold a JSON object"},
        {R"({"probe_url": )", "is not valid JSON"},
        {R"({"apps_check_interval_s": 0})", "apps_check_interval_s must be a whole number of seconds from 1 to 604800"},
        {R"({"apps_check_interval_s": 604801})", "from 1 to 604800"},
        {R"({"apps_check_interval_s": "60"})", "from 1 to 604800"},
        {R"({"apps_check_interval_s": 1.5})", "from 1 to 604800"},
        {R"({"probe_interval_hidden_ms": 999})",
         "probe_interval_hidden_ms must be a whole number of milliseconds from 1000 to 86400000"},
        {R"({"probe_interval_hidden_ms": 86400001})", "from 1000 to 86400000"},
        {R"({"probe_interval_hidden_ms": "60000"})", "from 1000 to 86400000"},
        {R"({"probe_interval_hidden_ms": 5000.5})", "from 1000 to 86400000"},
        {R"({"idle_threshold_ms": 0})",
         "idle_threshold_ms must be a whole number of milliseconds from 1000 to 86400000"},
        {R"({"idle_threshold_ms": -20000})", "from 1000 to 86400000"},
        {R"({"updater_publishers": "ZELBO d.o.o."})", "updater_publishers must be a list of strings"},
        {R"({"updater_publishers": ["ZELBO d.o.o.", ""]})", "updater_publishers must be a list of strings"},
        {R"({"updater_publishers": [7]})", "updater_publishers must be a list of strings"},
    };
    test::TempDir tmp;
    for (const auto& c : cases) {
        test::write_file(tmp / "over.json", c.content);
        auto config = load_config(default_config_json(), tmp / "over.json");
        // Must end the test on failure, because the next line reads error(), which exists only
        // when the load was refused.
        ASSERT_FALSE(config) << c.content;
        EXPECT_NE(config.error().find(c.reason), std::string::npos) << config.error();
    }
    // An override that was named but cannot be found is an error, not a silent return to the
    // defaults, and the message names the file.
    auto missing = load_config(default_config_json(), tmp / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("absent.json"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
