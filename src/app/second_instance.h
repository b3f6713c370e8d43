#pragma once
// The second-instance handler: a later launch of the program brings the main window forward and
// reports its arguments on standard output; nothing else is done with them.
#include <span>
#include <string>

namespace quorvel {

class AppHandle;

// Shows and focuses the main window (a minimised one stays minimised), then writes
// "second instance args: " with the quoted list (program path first) and a line feed.
void on_second_instance(AppHandle& app, std::span<const std::string> args);

}  // namespace quorvel
