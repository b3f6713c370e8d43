#pragma once
// Debian's minisign as the tests run it (QUORVEL_MINISIGN, found by tests/CMakeLists.txt):
// keys without a password, made in the test's own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel::test {

inline std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs minisign with the arguments, its output dropped: what it wrote is what is tested.
inline void run_minisign(const std::string& arguments) {
    const std::string command = std::string(QUORVEL_MINISIGN) + " " + arguments + " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (scripts/install-deps.sh installs minisign)";
}

// name.pub and name.key in the folder; the public key file's path.
inline std::filesystem::path make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
    const auto pub = folder / (name + ".pub");
    run_minisign("-G -W -p " + shell_quoted(pub) + " -s " + shell_quoted(folder / (name + ".key")));
    return pub;
}

}  // namespace quorvel::test
