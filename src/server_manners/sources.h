#pragma once
// Where the policies take the time and chance from. The program passes the system's clock and a
// random device; tests pass a clock they move by hand and a fixed sequence, so that "an hour
// later" and "the unlucky draw" are facts of the test, never a wait.
#include <chrono>
#include <functional>

namespace quorvel::server_manners {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
// A number in [0, 1) per call.
using Random = std::function<double()>;

Clock system_clock();
// Drawn from the operating system's random device, so that no two installations share a sequence.
Random system_random();

}  // namespace quorvel::server_manners
