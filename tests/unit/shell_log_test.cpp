/*
 * Checks the log sink from the text of a single line up to the handling of its file. Most cases
 * open a sink on a temporary folder, record some lines and read quorvel.log back, with the size
 * limit lowered where a restart is wanted. The limit matters both at open and before a write, and
 * a folder that cannot be used must not silence standard output.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"
#include "util/shell_log.h"

namespace quorvel {
namespace {

using shell_log::Level;
using test::read_file;
using test::TempDir;

// Leaves the size limit at its default; cases that need a smaller one change the returned options
// before open.
shell_log::Options file_only(const std::filesystem::path& dir) {
    shell_log::Options options;
    options.dir = dir;
    options.to_stdout = false;
    return options;
}

TEST(ShellLogLine, IsBracketedDateTimeLevelTargetInUtc) {
    using namespace std::chrono;
    // The 999 milliseconds are cut off, not rounded: the line says 04:05:09, not 04:05:10.
    auto when = sys_days{year{2026} / 3 / 7} + hours{4} + minutes{5} + seconds{9} + milliseconds{999};
    EXPECT_EQ(shell_log::format_line(when, Level::Warn, "quorvel_lib::app_log", "disk low"),
              "[2026-03-07][04:05:09][WARN][quorvel_lib::app_log] disk low\n");
}

TEST(ShellLogSink, DropsRecordsBelowInfo) {
    TempDir tmp;
    shell_log::Sink sink;
    ASSERT_TRUE(sink.open(file_only(tmp.path())));
    // Each message repeats its own level word, so the search for "DEBUG" would find a dropped
    // record by its frame or by its text.
    for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error})
        sink.record(level, "t", std::string(level_word(level)));
    std::string text = read_file(tmp / "quorvel.log");
    EXPECT_EQ(text.find("DEBUG"), std::string::npos);
    // The pattern starts at the bracket that closes the time, so it checks level, target and
    // message without depending on the clock.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\]\[INFO\]\[t\] INFO\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\]\[WARN\]\[t\] WARN\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\]\[ERROR\]\[t\] ERROR\n)")));
}

TEST(ShellLogSink, StartsANewEmptyFileRatherThanPassTheLimit) {
    TempDir tmp;
    auto options = file_only(tmp.path());
    options.max_bytes = 1000;
    shell_log::Sink sink;
    ASSERT_TRUE(sink.open(options));
    // Seven such lines fit into 1000 bytes and an eighth does not, so 30 lines restart the file
    // four times; the check below asks for at least three.
    const std::string message(100, 'm');  // each line is 100 + 30 bytes of frame
    std::uint64_t previous = 0;
    int restarts = 0;
    for (int i = 0; i < 30; ++i) {
        sink.record(Level::Info, "t", message);
        std::uint64_t size = std::filesystem::file_size(tmp / "quorvel.log");
        // Measured after each record, so even a brief overshoot that a later restart would hide is
        // caught.
        ASSERT_LE(size, 1000u);
        // Appending can only make the file grow, so a smaller size than last time means it was
        // started anew.
        if (size < previous) ++restarts;
        previous = size;
    }
    EXPECT_GE(restarts, 3);
    // After a restart the file holds only whole lines, the first one at offset 0.
    EXPECT_TRUE(read_file(tmp / "quorvel.log").starts_with("["));
}

TEST(ShellLogSink, ALineLongerThanTheLimitStillGetsWritten) {
    TempDir tmp;
    auto options = file_only(tmp.path());
    options.max_bytes = 100;
    shell_log::Sink sink;
    ASSERT_TRUE(sink.open(options));
    // This line fits under 100 bytes. The next one cannot fit at all, so the file is emptied
    // first, which drops "short", and the long line is then written whole.
    sink.record(Level::Info, "t", "short");
    sink.record(Level::Info, "t", std::string(500, 'L'));
    std::string text = read_file(tmp / "quorvel.log");
    EXPECT_EQ(text.find("short"), std::string::npos);
    EXPECT_NE(text.find(std::string(500, 'L')), std::string::npos);
}

TEST(ShellLogSink, AFileAtOrOverTheLimitIsRestartedAtOpen) {
    // These rows pin the default limit at 40000 bytes: a file of 39999 is kept, while one of
    // exactly 40000 is already restarted.
    struct Case {
        std::size_t existing;
        bool kept;
    } cases[] = {{39999, true}, {40000, false}, {50000, false}};
    for (const auto& c : cases) {
        TempDir tmp;
        test::write_file(tmp / "quorvel.log", std::string(c.existing, 'o'));
        shell_log::Sink sink;
        ASSERT_TRUE(sink.open(file_only(tmp.path())));
        // Nothing has been recorded yet, so a size of 0 shows that open itself empties the file.
        EXPECT_EQ(std::filesystem::file_size(tmp / "quorvel.log"), c.kept ? c.existing : 0u) << c.existing;
    }
}

TEST(ShellLogSink, CreatesItsFolder) {
    TempDir tmp;
    shell_log::Sink sink;
    // Neither "x" nor "logs" exists, so open has to make both levels.
    ASSERT_TRUE(sink.open(file_only(tmp / "x" / "logs")));
    sink.record(Level::Info, "t", "hello");
    EXPECT_NE(read_file(tmp / "x" / "logs" / "quorvel.log").find("hello"), std::string::npos);
}

TEST(ShellLogSink, ABlockedFolderIsReportedAndRecordsStillGoToStdout) {
    TempDir tmp;
    // A file with the folder's name stands in the way, so the folder cannot be made.
    test::write_file(tmp / "logs", "");
    auto options = file_only(tmp / "logs");
    options.to_stdout = true;
    shell_log::Sink sink;
    EXPECT_FALSE(sink.open(options));
    // Capturing starts after open, so the text compared comes from the record alone.
    testing::internal::CaptureStdout();
    sink.record(Level::Info, "t", "still here");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[INFO][t] still here\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
