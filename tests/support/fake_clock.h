// The program's monotonic clock made fake for the life of a FakeClock (host/clock.h):
// a wait with a time-out moves the clock on instead of sleeping, and what a partner
// or the user does during a wait is set for a time on that clock.
//
//   FakeClock clock;
//   clock.at(300, [&] { partner().send("x"); });
//   EXPECT_EQ(waitForLineOrKey(1000), WaitResult::kLine);
//   EXPECT_EQ(clock.elapsed(), 300);
//
// An action runs on the waiting thread inside the wait; when it sends something, it
// waits until that has arrived (eventually(inputWaitsOnLine)), because the wait looks
// once more without blocking and then moves the clock on.
#pragma once

#include <functional>
#include <utility>

#include "host/clock.h"

class FakeClock {
  public:
    FakeClock() {
        setFakeClockForTest(true);
        start_ = monotonicMs();
    }
    ~FakeClock() { setFakeClockForTest(false); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    /// Runs `action` once the clock stands `ms` after its start.
    void at(long long ms, std::function<void()> action) {
        atFakeTimeForTest(start_ + ms, std::move(action));
    }
    /// Milliseconds since the start.
    long long elapsed() const { return monotonicMs() - start_; }

  private:
    long long start_ = 0;
};
