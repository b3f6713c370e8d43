#pragma once
// Reads what the program's own log received during a test. The process-wide log can be opened
// only once per process, so the first capture opens it in a folder that lives until the process
// ends; each capture then sees the lines written after it was made.
//
//     test::LogCapture log;
//     ... run the code ...
//     EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Disk monitor: ..."}));
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

class LogCapture {
public:
    LogCapture();
    // "[LEVEL] message" per line written since construction, oldest first (the time is left out).
    std::vector<std::string> lines() const;
    // Those lines that contain the text.
    std::vector<std::string> matching(const std::string& text) const;

private:
    std::uintmax_t start_ = 0;
};

}  // namespace quorvel::test
