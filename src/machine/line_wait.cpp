#include "machine/line_wait.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/clock.h"
#include "line/serial_port.h"
#include "machine/line_notice.h"

namespace {

// The signals that ask the program to end. A request arriving between the last look
// at it and the wait must interrupt the wait instead of being slept through. When the
// keyboard is in the wait it does: the signal handler writes to the signal pipe, which
// the keyboard's descriptor watches. Otherwise (`hold`) the signals are held off from
// the last look until ppoll() lets them in; nothing else would wake the wait.
class EndSignalsHeld {
  public:
    explicit EndSignalsHeld(bool hold) : held_(hold) {
        if (!held_) return;
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~EndSignalsHeld() {
        if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
    /// The mask to wait with: the one in force before (nullptr: the mask stays).
    const sigset_t* waitMask() const { return held_ ? &before_ : nullptr; }

  private:
    bool held_;
    sigset_t before_;
};

// How long console output may wait for a later flush; see waitForLineOrKey.
constexpr long long kConsoleLagMs = 50;

timespec fromMs(long long ms) { return timespec{ms / 1000, (ms % 1000) * 1000000L}; }

}  // namespace

WaitResult waitForLineOrKey(int timeoutMs, bool watchKeyboard) {
    if (serialWaiting() > 0) return WaitResult::kLine;
    if (serialFd() >= 0 && lineHasGone()) return WaitResult::kLineGone;
    // Keys that are still in the kernel wake the poll() below at once.
    if (watchKeyboard && keyHeld()) return WaitResult::kKey;
    // Console output is shown before the wait blocks, except output younger than
    // kConsoleLagMs: for that the wait first lasts only until the output has that age,
    // and flushes then. A wait that ends sooner leaves the output to the next wait, so
    // the screen lags at most kConsoleLagMs behind, and a fast transfer does not pay a
    // terminal write for each packet. The bytes shown are the same.
    long long flushInMs = -1;  // -1: nothing is left to flush during the wait
    const long long pending = conPendingSinceMs();
    if (pending >= 0) {
        flushInMs = kConsoleLagMs - (monotonicMs() - pending);
        if (flushInMs <= 0) {
            conFlush();
            flushInMs = -1;
        }
    }
    SerialWait line;
    if (!serialBeginWait(&line)) {
        // The line went between the look above and the wait: said here as there.
        if (serialWaiting() > 0) return WaitResult::kLine;
        tellLineGone();
        return WaitResult::kLineGone;
    }
    // The end of a hold of our output, by its time-out, ends the wait too (the wait
    // then counts as timed out), so that what the hold kept back goes on time.
    if (line.holdDueMs >= 0 && (timeoutMs < 0 || line.holdDueMs < timeoutMs)) {
        timeoutMs = static_cast<int>(std::min<long long>(line.holdDueMs, INT_MAX));
        if (flushInMs >= timeoutMs) flushInMs = -1;
    }

    pollfd p[3] = {{line.wakeFd, POLLIN, 0}, {line.lineFd, POLLIN, 0}, {keyboardFd(), POLLIN, 0}};
    int n;
    int error;
    {
        EndSignalsHeld held(!watchKeyboard || !keyboardWakesForSignals());
        if (hostTerminalTerminateRequested()) {
            serialEndWait(line, 0);
            return WaitResult::kInterrupted;
        }
        auto waitFor = [&](long long ms) {  // negative: no limit
            n = waitAtMost(ms, [&](long long blockMs) {
                const timespec limit = fromMs(blockMs);
                return ppoll(p, watchKeyboard ? 3 : 2, blockMs < 0 ? nullptr : &limit,
                             held.waitMask());
            });
            error = errno;
        };
        if (flushInMs >= 0 && (timeoutMs < 0 || flushInMs < timeoutMs)) {
            waitFor(flushInMs);
            if (n == 0) {
                conFlush();
                waitFor(timeoutMs < 0 ? -1 : timeoutMs - flushInMs);
            }
        } else {
            waitFor(timeoutMs);
        }
    }
    serialEndWait(line, n > 0 ? p[1].revents : 0);
    if (n < 0) return error == EINTR ? WaitResult::kInterrupted : WaitResult::kTimeout;
    if (serialWaiting() > 0) return WaitResult::kLine;
    if (serialFd() >= 0 && lineHasGone()) return WaitResult::kLineGone;
    if (watchKeyboard && p[2].revents != 0) return WaitResult::kKey;
    return WaitResult::kTimeout;
}
