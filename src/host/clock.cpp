#include "host/clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace {
// Set by the test seam: the time of day it starts from, in milliseconds after
// midnight, and the monotonic time at which it was set.
// Atomic, so that a test may move the clock while another thread waits on it.
std::atomic<bool> pinned{false};
std::atomic<long long> pinnedStartMs{0};
std::atomic<long long> pinnedAtMs{0};
}  // namespace

void setTimeOfDayForTest(const TimeOfDay* start) {
    if (start == nullptr) {
        pinned = false;
        return;
    }
    pinned = false;
    pinnedStartMs = ((start->hours * 60LL + start->minutes) * 60 + start->seconds) * 1000 +
                    start->hundredths * 10LL;
    pinnedAtMs = monotonicMs();
    pinned = true;
}

TimeOfDay timeOfDay() {
    if (pinned) {
        long long ms = (pinnedStartMs + monotonicMs() - pinnedAtMs) % (24LL * 3600 * 1000);
        long long s = ms / 1000;
        return TimeOfDay{static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                         static_cast<int>(s % 60), static_cast<int>(ms % 1000 / 10)};
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    // The local hour, minute and second change only with the second, so the conversion
    // through the time zone's rules is made once a second; a packet wait reads the
    // time of day twice.
    thread_local time_t convertedSecond = -1;
    thread_local tm local{};
    if (tv.tv_sec != convertedSecond) {
        localtime_r(&tv.tv_sec, &local);
        convertedSecond = tv.tv_sec;
    }
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(tv.tv_usec / 10000)};
}

long long monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMilliseconds(long long ms) {
    if (ms > 0) poll(nullptr, 0, static_cast<int>(ms));
}
