#pragma once

namespace quorvel {

// The program: assembles the shell, runs the event loop and returns the exit code.
int run(int argc, char** argv);

}  // namespace quorvel
