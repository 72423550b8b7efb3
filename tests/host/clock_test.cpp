// The time of day against the host's own conversion of the same moment.
#include "host/clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>

namespace {

long secondOfDay(int hours, int minutes, int seconds) {
    return (hours * 60L + minutes) * 60 + seconds;
}

long localSecondOfDay(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    return secondOfDay(local.tm_hour, local.tm_min, local.tm_sec);
}

// Samples over more than a second, so that the seconds turn over at least once: each
// reading must be the local time of a moment between the host clock's readings around it.
TEST(TimeOfDayTest, FollowsTheLocalTimeAcrossTheTurnOfASecond) {
    const long long end = monotonicMs() + 1100;
    int turns = 0;
    long last = -1;
    while (monotonicMs() < end) {
        timeval before, after;
        gettimeofday(&before, nullptr);
        TimeOfDay t = timeOfDay();
        gettimeofday(&after, nullptr);
        long got = secondOfDay(t.hours, t.minutes, t.seconds);
        EXPECT_TRUE(got == localSecondOfDay(before.tv_sec) || got == localSecondOfDay(after.tv_sec))
            << t.hours << ":" << t.minutes << ":" << t.seconds;
        if (before.tv_sec == after.tv_sec) {
            EXPECT_GE(t.hundredths, before.tv_usec / 10000);
            EXPECT_LE(t.hundredths, after.tv_usec / 10000);
        }
        if (last >= 0 && got != last) ++turns;
        last = got;
        poll(nullptr, 0, 7);
    }
    EXPECT_GE(turns, 1);
}

}  // namespace
