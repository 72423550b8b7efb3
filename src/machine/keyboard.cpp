/*
 * Collects key bytes from one input descriptor into a fixed buffer and hands them out one at a
 * time, injected keys first. When no key is in hand, waitInput() polls the input and the signal
 * pipe together and refills the buffer through readInput() and takeSignals(). readKey(), pollKey()
 * and keyWaiting() finish with updateReady(), which keeps the descriptor from keyboardFd() in step
 * with the buffer. The functions share this state without a lock.
 */
#include "machine/keyboard.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/control_chars.h"
#include "host/retry.h"
#include "machine/console.h"
#include "machine/host_terminal.h"

namespace {

// How long the rest of a host key sequence may lag behind its ESC. Terminals send a
// sequence in one write, so this wait only happens for a lone ESC key.
constexpr int kSequenceWaitMs = 25;

int inputFd = 0;
bool inputClosed = false;

constexpr int kBufferSize = 1024;
unsigned char typed[kBufferSize];
int head = 0;
int tail = 0;

constexpr int kInjectSize = 64;
char injected[kInjectSize];
int injectedCount = 0;

bool translate = false;

// What keyboardFd() hands out: an epoll set of the input, the signal pipe and an
// eventfd that is kept readable while keys wait in the buffer.
int epollFd = -1;
int readyFd = -1;
// Mirrors the eventfd: true while its counter is nonzero, so updateReady() makes a system call
// only on a change.
bool readySignalled = false;
int registeredFd = -1;
bool signalRegistered = false;
bool inputAlwaysReady =
    false;  // the input cannot be watched (a regular file): it is always readable

bool haveKey() { return injectedCount > 0 || head < tail; }

// Moves unread keys to the front only once the tail reaches the buffer's end. With head 1000 and
// tail 1024, 24 bytes move and 1000 become free.
void compact() {
    if (head == tail) {
        head = tail = 0;
    } else if (head > 0 && tail == kBufferSize) {
        std::memmove(typed, typed + head, static_cast<size_t>(tail - head));
        tail -= head;
        head = 0;
    }
}

void appendKey(unsigned char c) {
    compact();
    if (tail < kBufferSize) typed[tail++] = c;
}

// An input at its end polls as readable for good, so it must leave the epoll set, or each poll of
// keyboardFd() would wake at once. Keys already buffered can still be taken.
void closeInput() {
    inputClosed = true;
    if (registeredFd >= 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, registeredFd, nullptr);
        registeredFd = -1;
    }
}

// Reads until the pipe is empty, which relies on its being non-blocking. Bytes other than the
// interrupt are dropped here; readers ask hostTerminalTerminateRequested() about a request to end.
void takeSignals() {
    int fd = hostTerminalSignalFd();
    if (fd < 0) return;
    unsigned char bytes[64];
    for (;;) {
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (bytes[i] == kSignalInterrupt) appendKey(kSignalInterrupt);
    }
}

void readInput() {
    compact();
    // With no room, read() would be asked for 0 bytes and its result 0 would pass for end of
    // input.
    if (tail == kBufferSize) return;  // the kernel keeps the rest until there is room
    ssize_t n = retryEintr(
        [&] { return read(inputFd, typed + tail, static_cast<size_t>(kBufferSize - tail)); });
    if (n > 0)
        tail += static_cast<int>(n);
    else if (n == 0)
        closeInput();
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
        closeInput();
}

/// Waits up to `timeoutMs` (-1: as long as it takes) for input or a signal event and
/// takes whatever came.
void waitInput(int timeoutMs) {
    pollfd p[2];
    int n = 0;
    int inputSlot = -1;
    int signalSlot = -1;
    if (!inputClosed) {
        inputSlot = n;
        p[n++] = pollfd{inputFd, POLLIN, 0};
    }
    int sfd = hostTerminalSignalFd();
    if (sfd >= 0) {
        signalSlot = n;
        p[n++] = pollfd{sfd, POLLIN, 0};
    }
    if (n == 0) return;
    if (poll(p, static_cast<nfds_t>(n), timeoutMs) <= 0) return;  // time-out or EINTR
    if (signalSlot >= 0 && p[signalSlot].revents) takeSignals();
    if (inputSlot >= 0) {
        short r = p[inputSlot].revents;
        // A hang-up goes to readInput() as well, so bytes sent before it are still read before the
        // end is seen.
        if (r & POLLNVAL)
            closeInput();
        else if (r)
            readInput();
    }
}

// epoll refuses a regular file with EPERM; updateReady() then keeps the eventfd readable in its
// place. Before the epoll set exists this does nothing, and keyboardFd() calls it again.
void registerInput() {
    if (epollFd < 0 || inputClosed) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = inputFd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, inputFd, &ev) == 0)
        registeredFd = inputFd;
    else if (errno == EPERM)
        inputAlwaysReady = true;
}

void updateReady() {
    if (epollFd < 0) return;
    if (!signalRegistered && hostTerminalSignalFd() >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = hostTerminalSignalFd();
        signalRegistered = epoll_ctl(epollFd, EPOLL_CTL_ADD, ev.data.fd, &ev) == 0;
    }
    bool want = haveKey() || (inputAlwaysReady && !inputClosed);
    if (want == readySignalled) return;
    uint64_t v = 1;
    ssize_t n = want ? write(readyFd, &v, sizeof v) : read(readyFd, &v, sizeof v);
    (void)n;
    readySignalled = want;
}

// Writes the two-byte key over the end of the sequence, so nothing behind it moves. ESC [ 1 5 ~ at
// head 10 consumes 5 bytes: head becomes 13, typed[13] is ESC and typed[14] is W.
void translateAtHead() {
    for (int attempt = 0;; ++attempt) {
        int consumed = 0;
        char letter = 0;
        HostKeyMatch m = translateHostKeys(typed + head, tail - head, &consumed, &letter);
        if (m == HostKeyMatch::kTranslated) {
            head += consumed - 2;
            typed[head] = 27;
            typed[head + 1] = static_cast<unsigned char>(letter);
            return;
        }
        // Three looks at most: at once, after a poll without waiting, and after up to 25 ms.
        // waitInput() may move the buffer, so each look starts from head afresh.
        if (m == HostKeyMatch::kNone || inputClosed || attempt == 2) return;
        waitInput(attempt == 0 ? 0 : kSequenceWaitMs);
    }
}

int takeKey() {
    if (injectedCount > 0) {
        int c = static_cast<unsigned char>(injected[0]);
        std::memmove(injected, injected + 1, static_cast<size_t>(--injectedCount));
        return c;
    }
    if (head == tail) return kNoKey;
    if (translate && typed[head] == ascii::kEscape) translateAtHead();
    return typed[head++];
}

long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int readKey() {
    int result;
    for (;;) {
        takeSignals();
        // A request to end wins over keys still in the buffer.
        if (hostTerminalTerminateRequested()) {
            result = kKeyboardClosed;
            break;
        }
        int k = takeKey();
        if (k >= 0) {
            result = k;
            break;
        }
        if (inputClosed) {
            result = kKeyboardClosed;
            break;
        }
        conFlush();
        waitInput(-1);
    }
    updateReady();
    return result;
}

int pollKey() {
    // Without a key in hand one poll() looks at the input and the signal pipe together,
    // and the pipe is read only when it holds something.
    if (!haveKey() && !inputClosed)
        waitInput(0);
    else
        takeSignals();
    int result;
    if (hostTerminalTerminateRequested()) {
        result = kKeyboardClosed;
    } else {
        int k = takeKey();
        // Buffered keys are still delivered after the input has closed; kKeyboardClosed comes once
        // they are used up.
        result = k >= 0 ? k : inputClosed ? kKeyboardClosed : kNoKey;
    }
    updateReady();
    return result;
}

bool keyHeld() { return haveKey() && !hostTerminalTerminateRequested(); }

bool keyboardWakesForSignals() {
    keyboardFd();
    return epollFd >= 0 && signalRegistered;
}

bool keyWaiting() {
    takeSignals();
    if (!haveKey() && !inputClosed) waitInput(0);
    updateReady();
    return haveKey() && !hostTerminalTerminateRequested();
}

int keyboardFd() {
    if (epollFd < 0) {
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        readyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epollFd < 0 || readyFd < 0) {
            if (epollFd >= 0) close(epollFd);
            if (readyFd >= 0) close(readyFd);
            epollFd = readyFd = -1;
            return inputFd;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = readyFd;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, readyFd, &ev);
        registerInput();
    }
    updateReady();
    return epollFd;
}

bool keyboardIsTerminal() { return isatty(inputFd) == 1; }

void keyboardUseFd(int fd) {
    if (registeredFd >= 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, registeredFd, nullptr);
        registeredFd = -1;
    }
    inputFd = fd;
    inputClosed = false;
    inputAlwaysReady = false;
    head = tail = 0;
    injectedCount = 0;
    registerInput();
    updateReady();
}

// New keys go in front of those injected earlier: ab onto cd gives abcd. What exceeds the 64 bytes
// is cut off at its end.
void keyboardInject(const char* keys, int count) {
    if (count <= 0) return;
    if (count > kInjectSize - injectedCount) count = kInjectSize - injectedCount;
    std::memmove(injected + count, injected, static_cast<size_t>(injectedCount));
    std::memcpy(injected, keys, static_cast<size_t>(count));
    injectedCount += count;
    updateReady();
}

void keyboardTranslateHostKeys(bool on) { translate = on; }

// Compares only as many bytes as both have: ESC [ 1 matches the start of several entries and is
// incomplete. consumed and letter are set only for a full match.
HostKeyMatch translateHostKeys(const unsigned char* bytes, int count, int* consumed, char* letter) {
    bool incomplete = false;
    for (const HostKey& k : kHostKeys) {
        int length = static_cast<int>(std::strlen(k.sequence));
        int n = count < length ? count : length;
        if (std::memcmp(bytes, k.sequence, static_cast<size_t>(n)) != 0) continue;
        if (n == length) {
            *consumed = length;
            *letter = k.letter;
            return HostKeyMatch::kTranslated;
        }
        incomplete = true;
    }
    // Zero bytes match every entry's start, so count keeps empty input from passing as incomplete.
    return incomplete && count > 0 ? HostKeyMatch::kIncomplete : HostKeyMatch::kNone;
}

bool keyboardCursorReport(int* row, int* column, int timeoutMs) {
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        takeSignals();
        // Scans from head each round, since the report may arrive in pieces or behind typed keys.
        // ESC [ 12;40R gives row 11 and column 39.
        for (int i = head; i < tail; ++i) {
            if (typed[i] != 27 || i + 1 >= tail || typed[i + 1] != '[') continue;
            int j = i + 2;
            int values[2] = {0, 0};
            int which = 0;
            bool ok = false;
            for (; j < tail; ++j) {
                unsigned char c = typed[j];
                if (c >= '0' && c <= '9')
                    values[which] = values[which] * 10 + (c - '0');
                else if (c == ';' && which == 0)
                    which = 1;
                else {
                    ok = c == 'R' && which == 1;
                    break;
                }
            }
            if (!ok) continue;
            *row = values[0] - 1;
            *column = values[1] - 1;
            // Cuts out just the report: 8 bytes at i = 4 with tail 15 end at j = 11, so 3 bytes
            // move down and tail becomes 7.
            std::memmove(typed + i, typed + j + 1, static_cast<size_t>(tail - j - 1));
            tail -= j + 1 - i;
            updateReady();
            return true;
        }
        long long left = deadline - nowMs();
        if (left <= 0 || inputClosed) return false;
        waitInput(static_cast<int>(left));
    }
}
