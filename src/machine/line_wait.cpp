#include "machine/line_wait.h"

#include <poll.h>

#include <cerrno>

#include "machine/console.h"
#include "machine/keyboard.h"
#include "machine/serial_port.h"

WaitResult waitForLineOrKey(int timeoutMs, bool watchKeyboard) {
    if (serialWaiting() > 0) return WaitResult::kLine;
    if (serialFd() >= 0 && serialLineGone()) return WaitResult::kLineGone;
    // Keys the keyboard layer already holds would never wake poll().
    if (watchKeyboard && keyWaiting()) return WaitResult::kKey;
    conFlush();
    int wake = serialArmWakeup();
    if (wake < 0) return serialWaiting() > 0 ? WaitResult::kLine : WaitResult::kLineGone;

    pollfd p[2] = {{wake, POLLIN, 0}, {keyboardFd(), POLLIN, 0}};
    int n = poll(p, watchKeyboard ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
    int error = errno;
    serialDisarmWakeup();
    if (n < 0) return error == EINTR ? WaitResult::kInterrupted : WaitResult::kTimeout;
    if (serialWaiting() > 0) return WaitResult::kLine;
    if (serialFd() >= 0 && serialLineGone()) return WaitResult::kLineGone;
    if (watchKeyboard && p[1].revents != 0) return WaitResult::kKey;
    return WaitResult::kTimeout;
}
