// Time of day, as the operating system reports it: hours, minutes, seconds and
// hundredths of the host's local time.
#pragma once

struct TimeOfDay {
    int hours;
    int minutes;
    int seconds;
    int hundredths;
};

TimeOfDay timeOfDay();
/// Test seam: from now on the time of day runs on from `start` at the real rate
/// (wrapping at midnight); nullptr goes back to the host's clock.
void setTimeOfDayForTest(const TimeOfDay* start);
/// Milliseconds on a monotonic clock, for poll() time-outs.
long long monotonicMs();
/// Sleeps for `ms` milliseconds (no waking on input).
void sleepMilliseconds(long long ms);
