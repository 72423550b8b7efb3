#include "host/clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr long long kDayMs = 24LL * 3600 * 1000;

// Set by the test seam: the time of day it starts from, in milliseconds after
// midnight, and the monotonic time at which it was set.
// Atomic, so that a test may move the clock while another thread waits on it.
std::atomic<bool> pinned{false};
std::atomic<long long> pinnedStartMs{0};
std::atomic<long long> pinnedAtMs{0};

// The fake clock: its time, and the local time of day (milliseconds after midnight)
// and fake time at which it started, from which the time of day runs on.
std::atomic<bool> fakeRunning{false};
std::atomic<long long> fakeNowMs{0};
long long fakeStartMs = 0;
long long fakeDayStartMs = 0;

struct FakeAction {
    long long atMs;
    std::function<void()> action;
};
std::mutex actionsLock;
std::vector<FakeAction> actions;  // in the order they were set

long long hostMonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TimeOfDay fromDayMs(long long ms) {
    ms %= kDayMs;
    long long s = ms / 1000;
    return TimeOfDay{static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                     static_cast<int>(s % 60), static_cast<int>(ms % 1000 / 10)};
}

// The host's local time of day. The local hour, minute and second change only with
// the second, so the conversion through the time zone's rules is made once a second;
// a packet wait reads the time of day twice.
TimeOfDay hostTimeOfDay() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    thread_local time_t convertedSecond = -1;
    thread_local tm local{};
    if (tv.tv_sec != convertedSecond) {
        localtime_r(&tv.tv_sec, &local);
        convertedSecond = tv.tv_sec;
    }
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(tv.tv_usec / 10000)};
}

long long dayMsOf(const TimeOfDay& t) {
    return ((t.hours * 60LL + t.minutes) * 60 + t.seconds) * 1000 + t.hundredths * 10LL;
}

}  // namespace

void setTimeOfDayForTest(const TimeOfDay* start) {
    if (start == nullptr) {
        pinned = false;
        return;
    }
    pinned = false;
    pinnedStartMs = dayMsOf(*start);
    pinnedAtMs = monotonicMs();
    pinned = true;
}

TimeOfDay timeOfDay() {
    if (pinned) return fromDayMs(pinnedStartMs + monotonicMs() - pinnedAtMs);
    if (fakeRunning) return fromDayMs(fakeDayStartMs + fakeNowMs - fakeStartMs);
    return hostTimeOfDay();
}

namespace {
// Set by the test seam: the moment localMoment() returns.
bool momentFixed = false;
LocalMoment fixedMoment{};
}  // namespace

LocalMoment localMoment() {
    if (momentFixed) return fixedMoment;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return LocalMoment{local.tm_year + 1900,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec,
                       static_cast<int>(now.tv_nsec / 1000000)};
}

void setLocalMomentForTest(const LocalMoment* fixed) {
    momentFixed = fixed != nullptr;
    if (fixed) fixedMoment = *fixed;
}

long long monotonicMs() { return fakeRunning ? fakeNowMs.load() : hostMonotonicMs(); }

void sleepMilliseconds(long long ms) {
    if (ms <= 0) return;
    const long long end = monotonicMs() + ms;
    if (fakeRunning) {
        while (advanceFakeClock(end)) {
        }
        return;
    }
    for (long long left = ms; left > 0; left = end - monotonicMs()) {
        poll(nullptr, 0, static_cast<int>(left));
    }
}

void setFakeClockForTest(bool on) {
    {
        std::lock_guard<std::mutex> g(actionsLock);
        actions.clear();
    }
    if (!on) {
        fakeRunning = false;
        return;
    }
    // The time of day the fake clock starts from is read before the clock is switched.
    const long long day = dayMsOf(timeOfDay());
    const long long now = monotonicMs();
    fakeRunning = false;
    fakeStartMs = now;
    fakeDayStartMs = day;
    fakeNowMs = now;
    fakeRunning = true;
}

bool fakeClockRunning() { return fakeRunning; }

void atFakeTimeForTest(long long atMs, std::function<void()> action) {
    std::lock_guard<std::mutex> g(actionsLock);
    actions.push_back(FakeAction{atMs, std::move(action)});
}

bool advanceFakeClock(long long endMs) {
    std::function<void()> due;
    {
        std::lock_guard<std::mutex> g(actionsLock);
        auto first = actions.end();
        for (auto a = actions.begin(); a != actions.end(); ++a) {
            if (endMs >= 0 && a->atMs > endMs) continue;
            if (first == actions.end() || a->atMs < first->atMs) first = a;
        }
        if (first == actions.end()) {
            if (endMs > fakeNowMs) fakeNowMs = endMs;
            return false;
        }
        if (first->atMs > fakeNowMs) fakeNowMs = first->atMs;
        due = std::move(first->action);
        actions.erase(first);
    }
    due();  // outside the lock: an action may set further actions
    return true;
}
