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
/// Milliseconds on a monotonic clock, for poll() time-outs.
long long monotonicMs();
