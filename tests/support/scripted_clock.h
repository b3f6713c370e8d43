#pragma once
// A clock and a random source a test moves by hand, for the pacing policies
// (src/server_manners/sources.h): "two minutes later" is a step of the test, never a wait.
//
//     test::ScriptedClock clock(test::utc(2025, 5, 1, 9, 30, 0));
//     Gate gate(policy, clock.source(), test::fixed_random(0.0));
//     clock.advance(std::chrono::seconds(121));
#include <atomic>
#include <chrono>
#include <memory>

#include "server_manners/sources.h"

namespace quorvel::test {

inline server_manners::TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    return sys_days{year_month_day{year(y), month(mo), day(d)}} + hours(h) + minutes(mi) + seconds(s);
}

class ScriptedClock {
public:
    explicit ScriptedClock(server_manners::TimePoint start)
        : now_(std::make_shared<std::atomic<server_manners::TimePoint::rep>>(start.time_since_epoch().count())) {}

    server_manners::Clock source() const {
        return [now = now_] { return server_manners::TimePoint(server_manners::TimePoint::duration(now->load())); };
    }
    server_manners::TimePoint now() const { return source()(); }
    void advance(std::chrono::system_clock::duration by) { now_->fetch_add(by.count()); }

private:
    std::shared_ptr<std::atomic<server_manners::TimePoint::rep>> now_;
};

inline server_manners::Random fixed_random(double value) {
    return [value] { return value; };
}

}  // namespace quorvel::test
