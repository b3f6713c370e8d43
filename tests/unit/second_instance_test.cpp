/*
 * Checks what happens when the program is started a second time: the running instance shows and
 * focuses its window and writes the new arguments as one line on standard output. The first test
 * compares that line and the window calls exactly, with and without a main window. The second lets
 * two threads log to the same output and then sorts each captured line into report, log line or
 * broken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/second_instance.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "util/shell_log.h"

namespace quorvel {
namespace {

using Calls = std::vector<std::string>;

TEST(SecondInstance, ShowsAndFocusesTheWindowAndReportsTheArgumentsOnStdout) {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    // The list holds what a quoted line could get wrong: a quote, backslashes with one at the very
    // end, and an empty argument, which must still appear as "".
    const std::vector<std::string> args = {"/opt/quorvel", "-style", "fusion", "say \"hi\"", "C:\\dir\\", ""};
    testing::internal::CaptureStdout();
    on_second_instance(app, args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              R"(second instance args: ["/opt/quorvel", "-style", "fusion", "say \"hi\"", "C:\\dir\\", ""])"
              "\n");
    // Not restored from the minimised state, unlike the tray's "Open".
    EXPECT_EQ(app.main_window.calls, (Calls{"show", "set_focus"}));

    app.has_main_window = false;
    testing::internal::CaptureStdout();
    on_second_instance(app, args);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("second instance args: "), std::string::npos)
        << "without a window the line is still written";
}

TEST(SecondInstance, TheArgumentsLineIsNeverSplitByLogLinesOfOtherThreads) {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    // Declared before the logger threads, which hold a reference to it and therefore must end
    // first.
    shell_log::Sink sink;
    shell_log::Options options;
    options.dir = tmp / "logs";
    ASSERT_TRUE(sink.open(options));  // with its copy on standard output

    // The 300 letters make the report long, so a write done in pieces would have more chances to
    // be cut by a log line.
    const std::vector<std::string> args = {"/opt/quorvel", std::string(300, 'a'), "b c"};
    const std::string expected = R"(second instance args: ["/opt/quorvel", ")" + args[1] + R"(", "b c"])";
    constexpr int reports = 2000;
    std::atomic<bool> done = false;
    testing::internal::CaptureStdout();
    std::vector<std::jthread> loggers;
    for (int t = 0; t < 2; ++t)
        loggers.emplace_back([&] {
            while (!done)
                sink.record(shell_log::Level::Info, "quorvel_lib::app_log", "Idle monitor: something happened");
        });
    for (int i = 0; i < reports; ++i) on_second_instance(app, args);
    // Must come before the clear: a jthread joins when it is destroyed, and these loops watch this
    // flag and not their stop token.
    done = true;
    loggers.clear();
    std::istringstream out(testing::internal::GetCapturedStdout());

    int whole = 0;
    std::vector<std::string> broken;
    for (std::string line; std::getline(out, line);) {
        // A log line begins with a part that changes, so its opening bracket and its fixed ending
        // are compared. Anything else counts as mixed.
        if (line == expected) ++whole;
        else if (!line.ends_with("][INFO][quorvel_lib::app_log] Idle monitor: something happened") ||
                 !line.starts_with("["))
            broken.push_back(line);
    }
    EXPECT_EQ(whole, reports);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(broken.empty()) << broken.size() << " mixed lines, the first: " << broken.front();
}

}  // namespace
}  // namespace quorvel
