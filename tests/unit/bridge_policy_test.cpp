/*
 * Checks which operation names the bridge offers, which addresses and paths it lets the page open,
 * and how a request path is turned into an asset or a file of a folder. The last test covers
 * picking a link out of the program's arguments. The tests are mostly tables of inputs and
 * expected answers and share no state. Only the folder test builds files on disk, because symbolic
 * links must exist to be followed.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell_core/bridge_policy.h"
#include "shell_core/deep_link.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

TEST(BridgePolicy, OnlyTheListedOperationsAreOffered) {
    for (auto name : {"app.version", "app.name", "window.setTitle", "opener.openUrl", "opener.openPath",
                      "path.appDataDir", "path.join"})
        EXPECT_TRUE(bridge_policy::find_op(name)) << name;
    // The last three names show that the match is exact: an empty name, another letter case and a
    // trailing space are all refused.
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
        {"https://zelbo-pos.com", true},
        {"http://example.org/a?b#c", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:help@example.org", true},
        {"tel:+38612345678", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"app://localhost/index.html", false},
        {"https:example.org", false},
        {"https:///etc/passwd", false},
        {"smb://server/share", false},
        {"mailto:", false},
        {"", false},
        {"no-scheme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_policy::is_openable_url(c.url), c.allowed) << c.url;
}

// Paths are compared whole after normalising: a "./" step drops out, while "../x/" leads to
// another folder. A bare "quorvel.log" is refused although the file name is the same.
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
    // The set's default comparison takes only std::string, so the view has to be copied before the
    // lookup.
    auto exists = [&](std::string_view p) { return table.contains(std::string(p)); };
    struct Case {
        const char* path;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},      {"", "/index.html"},          {"/assets/app.js", "/assets/app.js"},
        {"/about", "/about.html"}, {"/settings", "/index.html"}, {"/assets/missing.js", "/index.html"},
    };
    // "/about" is not in the table but "/about.html" is. "/settings" has neither form, so it gets
    // the index page, as does a missing script.
    for (const auto& c : cases) EXPECT_EQ(bridge_policy::resolve_asset(c.path, exists), c.served) << c.path;
}

TEST(BridgePolicy, AUiFolderServesOnlyFilesInsideIt) {
    namespace fs = std::filesystem;
    test::TempDir tmp;
    const fs::path ui = tmp / "ui";
    fs::create_directories(ui / "assets");
    // This name begins with "ui" too, so comparing path text without a separator would take it for
    // a part of the served folder.
    fs::create_directories(tmp / "ui-secrets");
    test::write_file(ui / "index.html", "<html>");
    test::write_file(ui / "assets" / "app.js", "js");
    test::write_file(tmp / "secret.txt", "secret");
    test::write_file(tmp / "ui-secrets" / "key.txt", "secret");
    // The path of this link lies inside the folder and only its target does not, so the link must
    // be resolved before the place is judged.
    fs::create_symlink(tmp / "secret.txt", ui / "assets" / "out.js");
    // Points to the parent of the served folder, so "/up/secret.txt" resolves to the secret file
    // beside it.
    fs::create_directory_symlink(tmp.path(), ui / "up");
    fs::create_symlink(ui / "index.html", ui / "assets" / "inside.html");  // a link that stays in
    struct Case {
        const char* asset;
        // Empty when no existing file may come back; the loop then accepts either no path or a
        // path to nothing inside the folder.
        std::optional<fs::path> served;
    };
    const Case cases[] = {
        {"/index.html", ui / "index.html"},
        {"/assets/app.js", ui / "assets" / "app.js"},
        {"/assets/./app.js", ui / "assets" / "app.js"},
        {"//index.html", ui / "index.html"},
        {"/assets/inside.html", ui / "index.html"},
        {"//etc/passwd", std::nullopt},  // taken inside the folder, where it does not exist...
        {"/../secret.txt", std::nullopt},
        {"/assets/../../secret.txt", std::nullopt},
        {"/..", std::nullopt},
        {"/../ui-secrets/key.txt", std::nullopt},
        {"/assets/out.js", std::nullopt},  // a link to a file elsewhere
        {"/up/secret.txt", std::nullopt},  // a folder link leading out
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = bridge_policy::file_in_folder(ui, c.asset);
        if (c.served) {
            ASSERT_TRUE(got) << c.asset;
            // Both sides are compared in resolved form, so "inside.html" is expected to come back
            // as the index file it links to.
            EXPECT_EQ(*got, fs::canonical(*c.served)) << c.asset;
        } else if (got) {
            // ...so that at most a path inside the folder comes back, never one outside it.
            EXPECT_FALSE(fs::exists(*got)) << c.asset << " -> " << got->string();
            // The added slash is what keeps "ui-secrets" from passing as "ui".
            EXPECT_TRUE(got->string().starts_with(fs::canonical(ui).string() + "/")) << c.asset;
        }
    }
    // A folder that does not exist gives no file.
    EXPECT_FALSE(bridge_policy::file_in_folder(tmp / "missing", "/index.html"));
}

// The scheme is recognised in any letter case, but the link is returned as it was typed. Two links
// give nothing rather than the first one, and a space inside the link rules it out.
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
