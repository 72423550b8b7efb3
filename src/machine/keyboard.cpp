// Minimal keyboard: blocking reads of standard input.
#include "machine/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "machine/console.h"

namespace {
int inputFd = 0;
std::string injected;
}  // namespace

int keyboardFd() { return inputFd; }
void keyboardUseFd(int fd) { inputFd = fd; }
void keyboardInject(const char* keys, int count) { injected.insert(0, keys, count); }

bool keyWaiting() {
    if (!injected.empty()) return true;
    pollfd p{inputFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

static int readOne() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(inputFd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return kKeyboardClosed;
    }
}

int readKey() {
    if (!injected.empty()) {
        int c = static_cast<unsigned char>(injected[0]);
        injected.erase(0, 1);
        return c;
    }
    conFlush();
    return readOne();
}

int pollKey() {
    if (!keyWaiting()) return kNoKey;
    return readKey();
}
