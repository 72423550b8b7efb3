// Time of day, as the operating system reports it: hours, minutes, seconds and
// hundredths of the host's local time. The monotonic clock that every time-out is
// measured on, with a fake clock for tests.
#pragma once

#include <functional>

struct TimeOfDay {
    int hours;
    int minutes;
    int seconds;
    int hundredths;
};

TimeOfDay timeOfDay();
/// Test seam: from now on the time of day runs on from `start` at the rate of the
/// monotonic clock (wrapping at midnight); nullptr goes back to the host's clock.
void setTimeOfDayForTest(const TimeOfDay* start);
/// A moment of the host's local time with its date, to the millisecond.
struct LocalMoment {
    int year;   ///< e.g. 2027
    int month;  ///< 1..12
    int day;    ///< 1..31
    int hour;
    int minute;
    int second;
    int millisecond;
};
/// The host's local time now.
LocalMoment localMoment();
/// Test seam: localMoment() returns `fixed` from now on; nullptr goes back to the
/// host's clock.
void setLocalMomentForTest(const LocalMoment* fixed);
/// Milliseconds on a monotonic clock, for poll() time-outs (the fake clock's time
/// while it runs).
long long monotonicMs();
/// Sleeps for `ms` milliseconds (no waking on input, none for signals either).
void sleepMilliseconds(long long ms);

/// A wait of at most `ms` milliseconds (negative: no limit) for something that
/// `look(timeoutMs)` watches: `look` blocks for at most `timeoutMs` (negative: no
/// limit) and returns 0 when nothing came. On the host's clock this is one look. On
/// the fake clock the looks do not block: between them the clock moves on to the
/// next action a test set for a time before the end, or to the end, where the wait
/// times out without having slept. A wait without a limit with no action left
/// blocks as on the host's clock.
template <typename Look>
int waitAtMost(long long ms, Look look);

// ---- The fake clock (test seam) ------------------------------------------------

/// Starts the fake clock at the monotonic clock's reading (true) or goes back to
/// the host's clock (false, which also drops the actions not yet run). While it
/// runs, the time of day moves with it too.
void setFakeClockForTest(bool on);
bool fakeClockRunning();
/// Runs `action` once the fake clock reaches `atMs` (a monotonicMs() time), on the
/// thread whose wait moves the clock there. Actions due at the same time run in the
/// order they were set.
void atFakeTimeForTest(long long atMs, std::function<void()> action);
/// Moves the fake clock on towards `endMs` (negative: without end): to the first
/// action due by then, which it runs, and returns true; or, when none is due, to
/// `endMs` (not at all without end), and returns false.
bool advanceFakeClock(long long endMs);

template <typename Look>
int waitAtMost(long long ms, Look look) {
    if (!fakeClockRunning()) return look(ms);
    const long long end = ms < 0 ? -1 : monotonicMs() + ms;
    for (;;) {
        if (int n = look(0); n != 0) return n;
        if (!advanceFakeClock(end)) return ms < 0 ? look(-1) : 0;
    }
}
