/*
 * Checks the text of a log line, the clipping of outside texts and the log file itself, then the
 * process-wide log together with the shell's log. The file tests give each OwnLog a temporary
 * folder, write through it and read quorvel.log back from disk, so they share no state. The
 * process-wide log can be set up once per process, so its checks run in a child that reports
 * through its exit code.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "app_log/app_log.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::read_file;
using test::TempDir;

// getline drops the line break, and a break at the very end adds no empty line, so the size is the
// number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AppLogLine, IsMillisLevelInBracketsAndMessage) {
    EXPECT_EQ(app_log::format_line(1765800000123, LogLevel::Info, "App started, setting it up..."),
              "1765800000123 [INFO] App started, setting it up...\n");
}

// format_line escapes nothing: the break in the Warn message stays a real one, and an empty
// message still leaves the space after the bracket. Turning outside text into one line is left to
// clip.
TEST(AppLogLine, WritesTheLevelWordAndTheMessageExactlyAsGiven) {
    struct Case {
        LogLevel level;
        std::string message, expected;
    } cases[] = {
        {LogLevel::Debug, "x", "0 [DEBUG] x\n"},
        {LogLevel::Warn, "two\nlines", "0 [WARN] two\nlines\n"},
        {LogLevel::Error, "", "0 [ERROR] \n"},
        {LogLevel::Info, "C:\\Temp\\ZELBO \"5120\" \xc3\xa9", "0 [INFO] C:\\Temp\\ZELBO \"5120\" \xc3\xa9\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_log::format_line(0, c.level, c.message), c.expected) << c.message;
}

TEST(AppLogClip, MakesOutsideTextsOneLineAndCutsThemAtACharacterBoundary) {
    // The number in the suffix is the length of the whole text, not of the part kept: "51201" cut
    // at 4 says 5 bytes. A limit of 3 falls inside the accent of the third row, so only "ab" is
    // kept. The row with control characters gives its length, 13, because a plain literal would
    // end at the zero byte.
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"5120", 4, "5120"},
        {"51201", 4, "5120 ... (5 bytes)"},
        {"ab\xc3\xa9z", 3, "ab ... (5 bytes)"},  // the two bytes of the accent stay together
        {std::string(10 * 1024 * 1024, '7'), app_log::value_max_bytes,
         std::string(app_log::value_max_bytes, '7') + " ... (10485760 bytes)"},
        // Text from a server must not be able to write a line of its own.
        {"two\n1765800000123 [INFO] forged", 256, "two\\n1765800000123 [INFO] forged"},
        {std::string("a\rb\tc\x1b[2Jd\0e\x7f", 13), 256, "a\\rb\\tc\\x1b[2Jd\\x00e\\x7f"},
        {"nel\xc2\x85ls\xe2\x80\xa8ps\xe2\x80\xa9", 256, "nel\\u0085ls\\u2028ps\\u2029"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_log::clip(c.text, c.max), c.expected) << c.text;
}

TEST(AppLogFile, InitCreatesTheFolderAndAppends) {
    TempDir tmp;
    auto dir = tmp / "a" / "b";
    test::write_file(tmp / "seed", "");
    {
        // The first log is destroyed before the second one opens the same folder, as when a
        // program is restarted; the second must add to the file and not empty it.
        app_log::OwnLog log;
        ASSERT_TRUE(log.init(dir));
        log.write(LogLevel::Info, "first");
    }
    {
        app_log::OwnLog log;
        ASSERT_TRUE(log.init(dir));
        log.write(LogLevel::Error, "second");
    }
    auto lines = lines_of(read_file(dir / "quorvel.log"));
    ASSERT_EQ(lines.size(), 2u);
    // Milliseconds since 1970 have thirteen digits from 2001 until 2286, so the pattern needs no
    // exact time.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{13} \[INFO\] first)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{13} \[ERROR\] second)"))) << lines[1];
}

TEST(AppLogFile, WriteBeforeInitLeavesTheFileUntouched) {
    TempDir tmp;
    test::write_file(tmp / "quorvel.log", "earlier\n");
    app_log::OwnLog log;
    log.write(LogLevel::Error, "too early");
    EXPECT_EQ(read_file(tmp / "quorvel.log"), "earlier\n");
    ASSERT_TRUE(log.init(tmp.path()));
    log.write(LogLevel::Info, "now");
    // The early message is dropped, not held back until init: "earlier" and "now" make two lines,
    // and a queued message would make three.
    EXPECT_EQ(lines_of(read_file(tmp / "quorvel.log")).size(), 2u);
}

TEST(AppLogFile, SecondInitKeepsTheFirstFile) {
    TempDir tmp;
    app_log::OwnLog log;
    ASSERT_TRUE(log.init(tmp / "first"));
    // A repeated init reports success but does not move the log.
    ASSERT_TRUE(log.init(tmp / "second"));
    log.write(LogLevel::Info, "where");
    EXPECT_NE(read_file(tmp / "first" / "quorvel.log").find("where"), std::string::npos);
    // read_file gives empty text for a missing file too, so this holds whether or not the second
    // init created one.
    EXPECT_EQ(read_file(tmp / "second" / "quorvel.log"), "");
}

TEST(AppLogFile, InitFailsWithTheSystemTextWhenAFileBlocksTheFolder) {
    TempDir tmp;
    test::write_file(tmp / "blocked", "a file, not a folder");
    app_log::OwnLog log;
    auto result = log.init(tmp / "blocked" / "inner");
    ASSERT_FALSE(result);
    // A folder cannot be made below a regular file, which the system reports as ENOTDIR; the error
    // must carry the system's wording for that code.
    EXPECT_EQ(result.error(), std::error_code(ENOTDIR, std::generic_category()).message());
    EXPECT_FALSE(log.is_initialised());
}

TEST(AppLogFile, ConcurrentWritersLeaveOnlyWholeLines) {
    TempDir tmp;
    app_log::OwnLog log;
    ASSERT_TRUE(log.init(tmp.path()));
    constexpr int threads = 8, per_thread = 400;
    const std::string payload(300, 'x');
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            // Each message names its thread and has a fixed length, so pieces of two writes mixed
            // in one line cannot match the pattern below.
            for (int i = 0; i < per_thread; ++i) log.write(LogLevel::Info, "t" + std::to_string(t) + " " + payload);
        });
    // Destroying a jthread joins it, so all 3200 lines are written before the file is read.
    writers.clear();
    auto lines = lines_of(read_file(tmp / "quorvel.log"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    std::regex whole(R"(\d{13} \[INFO\] t[0-7] x{300})");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
}

}  // namespace
}  // namespace quorvel

#include "support/recording_app.h"
#include "util/shell_log.h"

namespace quorvel {
namespace {

// The process-wide log and shell log are set once per process, so this runs in a child.
class ProcessLogTest : public ::testing::Test {
protected:
    // In this style the child starts the test program afresh and runs just the one test, so the
    // process-wide logs are still unset there whatever ran before in the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs in the child and returns its exit code: 0 when both logs hold what they should, 1 when a
// text is missing or misplaced, 2 when the shell log cannot be attached and 3 when init fails.
int level_words_child() {
    test::TempDir tmp;
    test::RecordingApp app{tmp.path()};
    shell_log::Options options;
    options.dir = tmp / "shell";
    options.to_stdout = false;
    if (!shell_log::attach(options)) return 2;
    // The shell log is attached but the log's own file is not open yet, so this message must
    // appear in the first and be absent from the second.
    app_log::write(LogLevel::Error, "before init");
    if (!app_log::init(app)) return 3;
    struct Case {
        LogLevel level;
        const char* word;
        bool in_shell_log;  // the shell's log admits Info and above
    } cases[] = {{LogLevel::Info, "INFO", true},
                 {LogLevel::Warn, "WARN", true},
                 {LogLevel::Error, "ERROR", true},
                 {LogLevel::Debug, "DEBUG", false}};
    for (const auto& c : cases) app_log::write(c.level, std::string("message ") + c.word);
    std::string own = read_file(*app.app_data_dir() / "quorvel.log");
    std::string shell = read_file(tmp / "shell" / "quorvel.log");
    // The parent matches "own:" against this output, and a failed run shows both logs in full.
    std::fprintf(stderr, "own:\n%sshell:\n%s", own.c_str(), shell.c_str());
    bool ok = own.find("before init") == std::string::npos &&
              shell.find("[ERROR][quorvel_lib::app_log] before init\n") != std::string::npos;
    for (const auto& c : cases) {
        ok = ok && own.find(std::string(" [") + c.word + "] message " + c.word + "\n") != std::string::npos;
        // The comparison works both ways: the Debug message must be absent from the shell log just
        // as the others must be present, while the own log takes all four.
        ok = ok && (shell.find(std::string("[") + c.word + "][quorvel_lib::app_log] message " + c.word + "\n") !=
                    std::string::npos) == c.in_shell_log;
    }
    return ok ? 0 : 1;
}

TEST_F(ProcessLogTest, LevelWordsReachBothLogsAsDescribed) {
    // The child function has returned, and so removed its temporary folder, before _Exit ends the
    // process without running exit handlers. Codes 2 and 3 come before anything is printed here,
    // so they fail on the code.
    EXPECT_EXIT(std::_Exit(level_words_child()), ::testing::ExitedWithCode(0), "own:");
}

}  // namespace
}  // namespace quorvel
