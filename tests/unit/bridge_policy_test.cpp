#include <gtest/gtest.h>

#include <set>

#include "common/bridge_policy.h"
#include "common/deep_link.h"

namespace quorvel {
namespace {

TEST(BridgePolicy, OnlyTheListedOperationsAreOffered) {
    for (auto name : {"app.version", "app.name", "window.setTitle", "opener.openUrl", "opener.openPath",
                      "path.appDataDir", "path.join"})
        EXPECT_TRUE(bridge_policy::find_op(name)) << name;
    for (auto name : {"deepLink.getCurrent", "window.show", "window.hide", "window.setFocus", "os.platform",
                      "log.write", "http.fetch", "", "APP.VERSION", "app.version "})
        EXPECT_FALSE(bridge_policy::find_op(name)) << name;
    EXPECT_EQ(bridge_policy::refusal("window.show"), "operation window.show not allowed");
}

TEST(BridgePolicy, OpensOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://zelbo-pos.com", true},      {"http://example.org/a?b#c", true},
        {"HTTPS://EXAMPLE.ORG", true},        {"mailto:help@example.org", true},
        {"tel:+38612345678", true},           {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},       {"app://localhost/index.html", false},
        {"https:example.org", false},         {"https:///etc/passwd", false},
        {"smb://server/share", false},        {"mailto:", false},
        {"", false},                          {"no-scheme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_policy::is_openable_url(c.url), c.allowed) << c.url;
}

TEST(BridgePolicy, OpensOnlyTheOwnLogFile) {
    std::filesystem::path log = "/home/u/.local/share/com.zelbo-pos.quorvel/quorvel.log";
    EXPECT_TRUE(bridge_policy::is_openable_path(log, log));
    EXPECT_TRUE(bridge_policy::is_openable_path("/home/u/.local/share/com.zelbo-pos.quorvel/./quorvel.log", log));
    EXPECT_FALSE(bridge_policy::is_openable_path("/home/u/.local/share/com.zelbo-pos.quorvel/.vault.hold", log));
    EXPECT_FALSE(bridge_policy::is_openable_path("/home/u/.local/share/com.zelbo-pos.quorvel/../x/quorvel.log", log));
    EXPECT_FALSE(bridge_policy::is_openable_path("quorvel.log", log));
}

TEST(BridgePolicy, AssetsFallBackToHtmlThenIndex) {
    std::set<std::string> table = {"/index.html", "/about.html", "/assets/app.js"};
    auto exists = [&](std::string_view p) { return table.contains(std::string(p)); };
    struct Case {
        const char* path;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},          {"", "/index.html"},           {"/assets/app.js", "/assets/app.js"},
        {"/about", "/about.html"},     {"/settings", "/index.html"},  {"/assets/missing.js", "/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_policy::resolve_asset(c.path, exists), c.served) << c.path;
}

TEST(DeepLink, OnlyASingleArgumentOfOurSchemesCounts) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> link;
    } cases[] = {
        {{"quorvelapp://x"}, "quorvelapp://x"},
        {{"zelbopos-quorvel://open?app=pos"}, "zelbopos-quorvel://open?app=pos"},
        {{"QuorvelApp://x"}, "QuorvelApp://x"},
        {{"quorvelapp://x", "quorvelapp://y"}, std::nullopt},
        {{}, std::nullopt},
        {{"https://example.org"}, std::nullopt},
        {{"quorvelapp"}, std::nullopt},
        {{"not a url"}, std::nullopt},
        {{"quorvelapp://x y"}, std::nullopt},
        {{"--minimized"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(deep_link::from_args(c.args), c.link) << testing::PrintToString(c.args);
}

}  // namespace
}  // namespace quorvel
