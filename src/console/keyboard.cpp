#include "console/keyboard.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/host_terminal.h"
#include "host/control_chars.h"
#include "host/retry.h"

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

// Keys put in front of the input (answers of the console), taken from injectedHead on.
// Room for the answers to a whole chunk of received requests.
constexpr int kInjectSize = 4096;
char injected[kInjectSize];
bool injectedAnswer[kInjectSize];  // the key at the same place is part of an answer
int injectedHead = 0;
int injectedCount = 0;
bool lastAnswer = false;

bool translate = false;

// What keyboardFd() hands out: an epoll set of the input, the signal pipe and an
// eventfd that is kept readable while keys wait in the buffer.
int epollFd = -1;
int readyFd = -1;
bool readySignalled = false;
int registeredFd = -1;
bool signalRegistered = false;
bool inputAlwaysReady =
    false;  // the input cannot be watched (a regular file): it is always readable

bool haveKey() { return injectedCount > 0 || head < tail; }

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

void closeInput() {
    inputClosed = true;
    if (registeredFd >= 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, registeredFd, nullptr);
        registeredFd = -1;
    }
}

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
        if (r & POLLNVAL)
            closeInput();
        else if (r)
            readInput();
    }
}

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

/// Translates the host key sequence at the head of the buffer in place. False when it
/// was a key the Heath-19 does not have: it is gone, and the bell has rung.
bool translateAtHead() {
    for (int attempt = 0;; ++attempt) {
        int consumed = 0;
        const char* sends = "";
        const HostKeyMatch m = translateHostKeys(typed + head, tail - head, &consumed, &sends);
        if (m == HostKeyMatch::kTranslated) {
            const int length = static_cast<int>(std::strlen(sends));
            head += consumed - length;
            std::memcpy(typed + head, sends, static_cast<size_t>(length));
            return true;
        }
        if (m == HostKeyMatch::kDropped) {
            head += consumed;
            beep();
            return false;
        }
        if (m == HostKeyMatch::kNone || inputClosed || attempt == 2) return true;
        waitInput(attempt == 0 ? 0 : kSequenceWaitMs);
    }
}

int takeKey() {
    lastAnswer = false;
    if (injectedCount > 0) {
        --injectedCount;
        lastAnswer = injectedAnswer[injectedHead];
        return static_cast<unsigned char>(injected[injectedHead++]);
    }
    for (;;) {
        if (head == tail) return kNoKey;
        if (!translate || typed[head] != ascii::kEscape || translateAtHead()) break;
    }
    return typed[head++];
}

/// The length of the ESC [ or ESC O sequence at the start of `bytes`: 0 when there is
/// none, -1 when the input ends inside one.
int sequenceLength(const unsigned char* bytes, int count) {
    if (count < 1 || bytes[0] != ascii::kEscape) return 0;
    if (count < 2) return -1;
    if (bytes[1] == 'O') {
        if (count < 3) return -1;
        return bytes[2] >= 0x40 && bytes[2] <= 0x7E ? 3 : 0;
    }
    if (bytes[1] != '[') return 0;
    int i = 2;
    while (i < count && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
    while (i < count && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i == count) return -1;
    return bytes[i] >= 0x40 && bytes[i] <= 0x7E ? i + 1 : 0;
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
    injectedHead = injectedCount = 0;
    registerInput();
    updateReady();
}

namespace {

void putInFront(const char* keys, int count, bool answer) {
    if (count <= 0) return;
    // After what was put in front before: answers keep the order they were asked in.
    std::memmove(injected, injected + injectedHead, static_cast<size_t>(injectedCount));
    std::memmove(injectedAnswer, injectedAnswer + injectedHead, static_cast<size_t>(injectedCount));
    injectedHead = 0;
    if (count > kInjectSize - injectedCount) count = kInjectSize - injectedCount;
    std::memcpy(injected + injectedCount, keys, static_cast<size_t>(count));
    std::fill_n(injectedAnswer + injectedCount, count, answer);
    injectedCount += count;
    updateReady();
}

}  // namespace

void keyboardInject(const char* keys, int count) { putInFront(keys, count, false); }

void keyboardAnswer(const char* bytes, int count) { putInFront(bytes, count, true); }

bool lastKeyWasAnswer() { return lastAnswer; }

void keyboardTranslateHostKeys(bool on) { translate = on; }

HostKeyMatch translateHostKeys(const unsigned char* bytes, int count, int* consumed,
                               const char** sends) {
    bool incomplete = false;
    for (const HostKey& k : kHostKeys) {
        int length = static_cast<int>(std::strlen(k.sequence));
        int n = count < length ? count : length;
        if (std::memcmp(bytes, k.sequence, static_cast<size_t>(n)) != 0) continue;
        if (n == length) {
            *consumed = length;
            *sends = k.sends;
            return *k.sends ? HostKeyMatch::kTranslated : HostKeyMatch::kDropped;
        }
        incomplete = true;
    }
    if (incomplete && count > 0) return HostKeyMatch::kIncomplete;
    const int length = sequenceLength(bytes, count);
    if (length < 0) return HostKeyMatch::kIncomplete;
    if (length == 0) return HostKeyMatch::kNone;
    *consumed = length;
    *sends = "";
    return HostKeyMatch::kDropped;
}

bool keyboardCursorReport(int* row, int* column, int timeoutMs) {
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        takeSignals();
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
