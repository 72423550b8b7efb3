// The line's companion: its waits for a partner show the console first and watch the
// keyboard for Ctrl-C, and the wait for a listening line's partner tells the user what
// it waits for.
#include "line/line_companion.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/clock.h"

namespace {

constexpr int kGiveUpKey = 3;  // Ctrl-C

LineWaited waitOrGiveUp(int fd, short events, int timeoutMs) {
    conFlush();
    const long long end = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
    char kept[64];
    int keptCount = 0;
    bool keyboardOpen = true;
    LineWaited result = LineWaited::kTimedOut;
    for (;;) {
        if (hostTerminalTerminateRequested()) {
            result = LineWaited::kGaveUp;
            break;
        }
        const long long left = end < 0 ? -1 : end - monotonicMs();
        if (end >= 0 && left <= 0) break;
        pollfd p[2] = {{fd, events, 0}, {keyboardOpen ? keyboardFd() : -1, POLLIN, 0}};
        const int n = waitAtMost(
            left, [&](long long ms) { return poll(p, 2, ms < 0 ? -1 : static_cast<int>(ms)); });
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (p[0].revents != 0) {
            result = LineWaited::kReady;
            break;
        }
        int key = pollKey();
        for (; key >= 0 && key != kGiveUpKey; key = pollKey()) {
            if (keptCount < static_cast<int>(sizeof kept))
                kept[keptCount++] = static_cast<char>(key);
        }
        if (key == kGiveUpKey) {
            result = LineWaited::kGaveUp;
            break;
        }
        // Input from a file that has ended: the wait goes on without the keyboard.
        if (key == kKeyboardClosed) keyboardOpen = false;
    }
    if (keptCount > 0) keyboardInject(kept, keptCount);
    return result;
}

// The note stays on the console's line while the wait lasts and goes once a partner
// has come.
LineWaited awaitPartner(int listener, const char* where) {
    char note[1200];
    std::snprintf(note, sizeof note, "\r\nWaiting for a connection on %s (Ctrl-C gives up)", where);
    conPrint(note);
    const LineWaited result = waitOrGiveUp(listener, POLLIN, -1);
    if (result == LineWaited::kReady) clearCurrentLine();
    return result;
}

}  // namespace

constinit const LineCompanion lineCompanion = {
    .showConsole = conFlush,
    .endRequested = hostTerminalTerminateRequested,
    .waitOrGiveUp = waitOrGiveUp,
    .awaitPartner = awaitPartner,
};
