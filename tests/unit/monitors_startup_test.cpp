/*
 * Runs the application's real setup against a local HTTPS server and checks what it leaves behind:
 * emitted events, log lines, the request count on the server and the contents of the stores. The
 * fixture has to write the server's addresses and CA file into the config before setup() runs. One
 * test waits for the background checks and shuts the runtime down before reading the results; the
 * other asks for the statuses by command name.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "app/setup.h"
#include "connection_monitor/connection_monitor.h"
#include "contract/config.h"
#include "contract/runtime.h"
#include "disk_monitor/disk_monitor.h"
#include "shell_core/dispatch.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Turns the callback form of dispatch into a blocking call. There is no timeout, so a command that
// leaves its callback uncalled hangs the test. The callback refers to the local promise, so the
// function must not return before the answer is in.
CommandResult call(AppHandle& app, std::string_view name) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    dispatch(app, command_table(), name, json::object(), [&](CommandResult r) { answer.set_value(std::move(r)); });
    return future.get();
}

class MonitorsStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("/probe", {.status = 200, .date_offset_s = 0});
        server.route("/latest.json", {.status = 204});
        Config& config = app.mutable_config();
        config.probe_url = server.url("/probe");
        config.updater_endpoint = server.url("/latest.json");
        config.tls_extra_ca_file = server.ca_file();
    }

    // Members are destroyed in reverse order: the app goes first, while the folder, log capture
    // and server declared above it still exist.
    test::HttpsServer server;
    test::LogCapture log;
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
};

TEST_F(MonitorsStartupTest, SetupStartsEveryMonitorAndTheStartupChecks) {
    ASSERT_TRUE(setup(app, nullptr));
    ASSERT_TRUE(test::eventually(
        [&] { return !app.emitted("connection-status").empty() && !log.matching("Updater: ").empty(); }));
    app.runtime().shutdown();

    EXPECT_EQ(app.emitted("connection-status")[0]["state"], "online");
    ASSERT_FALSE(app.emitted("user-idle").empty());
    EXPECT_EQ(app.emitted("user-idle")[0]["thresholdMs"], 20000);
    // The start-up disk check runs before DiskStore exists: it logs and emits, nothing is cached.
    EXPECT_EQ(app.emitted("disk-space").size(), 1u);
    EXPECT_FALSE(app.state<disk_monitor::DiskStore>().read());
    Lines lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[INFO] App started, setting it up...");
    EXPECT_NE(lines[1].find("Disk monitor: "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" (startup) mount="), std::string::npos) << lines[1];
    EXPECT_EQ(log.matching("Updater: "), (Lines{"[INFO] Updater: no update (startup)"}));
    EXPECT_EQ(server.count("/latest.json"), 1);
}

TEST_F(MonitorsStartupTest, StatusCommandsAnswerThroughTheCommandTable) {
    // The 2000 ms delay keeps the first probe unanswered while the command runs, so the expected
    // reply is a default ConnectionStatus.
    server.route("/probe", {.status = 200, .delay_ms = 2000});
    ASSERT_TRUE(setup(app, nullptr));
    auto connection = call(app, "get_connection_status");
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(*connection, connection_monitor::to_json(connection_monitor::ConnectionStatus{}));

    auto disk = call(app, "get_disk_status");
    ASSERT_TRUE(disk) << disk.error();
    ASSERT_TRUE(disk->is_object()) << *disk;
    EXPECT_TRUE(disk_monitor::is_path_prefix(disk->at("mountPoint").get<std::string>(),
                                             std::filesystem::canonical(*app.app_data_dir())));
    ASSERT_TRUE(app.state<disk_monitor::DiskStore>().read());
    EXPECT_EQ(disk_monitor::to_json(*app.state<disk_monitor::DiskStore>().read()), *disk);
}

}  // namespace
}  // namespace quorvel
