#pragma once
// The one line a later launch sends the running instance: its arguments and its working folder,
// as a JSON object {"args": [text...], "cwd": text} ended by a line feed.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::instance_message {

struct Launch {
    std::vector<std::string> args;  // without the program path
    std::string cwd;

    bool operator==(const Launch&) const = default;
};

// The line to send, line feed included. Text that is not valid UTF-8 gets replacement
// characters; a line feed inside a value is escaped, so the line is never split.
std::string encode(const Launch& launch);

// What the running instance makes of a line (its line feed may be there or not). Whatever the
// bytes, a launch comes out: a line that is not such an object counts as a launch without
// arguments, an argument that is not text as an empty one, a missing or non-text folder as none.
Launch decode(std::string_view line);

}  // namespace quorvel::instance_message
