#include "machine/line_wait.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "machine/console.h"
#include "machine/host_terminal.h"
#include "machine/keyboard.h"
#include "machine/serial_port.h"

namespace {

// The signals that ask the program to end. They are held off from the last look at
// the request until ppoll() lets them in, so that one arriving in between interrupts
// the wait instead of being slept through: without the keyboard in the wait, nothing
// else would wake it.
class EndSignalsHeld {
  public:
    EndSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~EndSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
    /// The mask to wait with: the one in force before.
    const sigset_t* waitMask() const { return &before_; }

  private:
    sigset_t before_;
};

}  // namespace

WaitResult waitForLineOrKey(int timeoutMs, bool watchKeyboard) {
    if (serialWaiting() > 0) return WaitResult::kLine;
    if (serialFd() >= 0 && serialLineGone()) return WaitResult::kLineGone;
    // Keys that are still in the kernel wake the poll() below at once.
    if (watchKeyboard && keyHeld()) return WaitResult::kKey;
    conFlush();
    SerialWait line;
    if (!serialBeginWait(&line)) return serialWaiting() > 0 ? WaitResult::kLine : WaitResult::kLineGone;

    pollfd p[3] = {{line.wakeFd, POLLIN, 0}, {line.lineFd, POLLIN, 0}, {keyboardFd(), POLLIN, 0}};
    int n;
    int error;
    {
        EndSignalsHeld held;
        if (hostTerminalTerminateRequested()) {
            serialEndWait(line, 0);
            return WaitResult::kInterrupted;
        }
        timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        n = ppoll(p, watchKeyboard ? 3 : 2, timeoutMs < 0 ? nullptr : &limit, held.waitMask());
        error = errno;
    }
    serialEndWait(line, n > 0 ? p[1].revents : 0);
    if (n < 0) return error == EINTR ? WaitResult::kInterrupted : WaitResult::kTimeout;
    if (serialWaiting() > 0) return WaitResult::kLine;
    if (serialFd() >= 0 && serialLineGone()) return WaitResult::kLineGone;
    if (watchKeyboard && p[2].revents != 0) return WaitResult::kKey;
    return WaitResult::kTimeout;
}
