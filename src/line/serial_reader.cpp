// The reader thread, which stands for the receive interrupt, and its hand-off of the
// collected device to the program's thread.
//
// Handing every packet from the reader thread to the program's thread would cost two
// thread wake-ups and four system calls a packet. So the program's thread, while it
// waits for the line, watches the device itself and reads it with the same code
// (readLineLocked); the reader thread then keeps out of the device. It takes the
// device back once the program has gone a whole period of kLookMs without waiting,
// so that a program that stops reading still fills the ring and holds its partner
// with XOFF; and while one wait of the program outlasts a period, it sleeps until
// that wait ends, so that a silent line wakes nothing at all.
//
// Who watches the collected device, and so reads it (both read it only under the
// driver's lock, without blocking, so a read the other has already made costs nothing):
//
//   state         the reader thread polls       the program's thread, in a wait, polls
//   kReader       the device and its orders     the device, and wakeFd while the reader
//                 (no time-out)                 may still read it (readerWatches)
//   kProgram      its orders, for kLookMs       the device
//   kProgramLong  its orders (no time-out)      the device (it is in a wait)
//
//   state         event                                    next state     reader told
//   kReader       the program begins a wait                kProgram       yes
//   kProgram      the program begins or ends a wait        kProgram       no
//   kProgram      look: one wait lasted the whole period   kProgramLong   -
//   kProgram      look: a wait began or ended meanwhile    kProgram       -
//   kProgram      look: no wait in the whole period        kReader        -
//   kProgramLong  the program ends its wait                kProgram       yes
//   any           collection starts, stops or moves        kReader        yes
//
// "Look" is the reader's poll timing out in kProgram. In a transfer each wait is short,
// so the reader looks every kLookMs and is never told anything; a program that waits
// for a silent line (server mode, a terminal session) costs one look or two, then
// nothing until the line or the program's thread wakes the reader.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "host/retry.h"
#include "line/serial_driver.h"
#include "line/serial_port.h"

namespace {

constexpr int kLookMs = 50;

enum class Watcher { kReader, kProgram, kProgramLong };

struct HandOff {
    Watcher state = Watcher::kReader;
    bool programWaiting = false;     // the program's thread is inside a wait for the line
    unsigned long waitEvents = 0;    // waits begun and ended
    unsigned long eventsAtLook = 0;  // waitEvents at the reader's last look
    // The reader thread polls the device (as of its last look at its orders), so it
    // may store characters that a wait must be woken for.
    bool readerWatches = false;
    // The reader thread would watch the device but the ring is full: it waits to be
    // told that a reader has made room, rather than poll a device it may not read.
    bool waitingForRoom = false;
    bool waiterArmed = false;    // a wait wants wakeFd signalled
    bool wakeSignalled = false;  // wakeFd holds a wake-up not yet drained
    int wakeFd = -1;             // readable for a waiter of the program's thread
    int controlFd = -1;          // wakes the reader thread to look at its orders again
    bool stopReader = false;
    std::thread reader;
};

HandOff hand;

void signalFd(int fd) {
    uint64_t one = 1;
    retryEintr([&] { return write(fd, &one, sizeof one); });
}

void drainFd(int fd) {
    uint64_t value;
    retryEintr([&] { return read(fd, &value, sizeof value); });
}

void ensureEventFds() {
    if (hand.wakeFd < 0) hand.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (hand.controlFd < 0) hand.controlFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void tellReader() {
    if (hand.controlFd >= 0) signalFd(hand.controlFd);
}

// The transitions of the table above; lock held.

void programBeginsWait() {
    hand.programWaiting = true;
    ++hand.waitEvents;
    if (hand.state == Watcher::kReader) {
        hand.state = Watcher::kProgram;
        tellReader();
    }
}

void programEndsWait() {
    if (!hand.programWaiting) return;
    hand.programWaiting = false;
    ++hand.waitEvents;
    if (hand.state == Watcher::kProgramLong) {
        hand.state = Watcher::kProgram;
        tellReader();
    }
}

void readerLooks() {
    const bool waitsMeanwhile = hand.waitEvents != hand.eventsAtLook;
    hand.eventsAtLook = hand.waitEvents;
    if (hand.programWaiting && !waitsMeanwhile) {
        hand.state = Watcher::kProgramLong;
    } else if (!hand.programWaiting && !waitsMeanwhile) {
        hand.state = Watcher::kReader;
    }
}

void readerLoop() {
    for (;;) {
        // Output held for the partner's XOFF goes as soon as the hold has ended.
        sendHeldOutput();
        int fd;
        Watcher state;
        bool watchLine;
        long long holdDue;
        {
            std::lock_guard<std::mutex> g(drv.lock);
            if (hand.stopReader) return;
            fd = collectedFd();
            state = hand.state;
            const bool full = drv.ring.waiting() >= kRxBufferSize;
            hand.waitingForRoom = fd >= 0 && state == Watcher::kReader && full;
            watchLine = fd >= 0 && state == Watcher::kReader && !full;
            hand.readerWatches = watchLine;
            holdDue = heldOutputDueInMs();
        }
        int timeout = fd >= 0 && state == Watcher::kProgram ? kLookMs : -1;
        if (holdDue >= 0 && (timeout < 0 || holdDue < timeout))
            timeout = static_cast<int>(std::min<long long>(holdDue, 60000));
        pollfd p[2] = {{hand.controlFd, POLLIN, 0}, {watchLine ? fd : -1, POLLIN, 0}};
        int r = poll(p, 2, timeout);
        if (r < 0) continue;  // look at the orders again
        if (p[0].revents & POLLIN) drainFd(hand.controlFd);
        std::lock_guard<std::mutex> g(drv.lock);
        if (r == 0 && timeout >= 0) {
            if (hand.state == Watcher::kProgram && holdDue != timeout) readerLooks();
        } else if (watchLine && p[1].revents != 0) {
            readLineLocked(fd, p[1].revents);
        }
    }
}

}  // namespace

void readerStart() {
    ensureEventFds();
    if (hand.reader.joinable()) return;
    // The reader takes no signals: they belong to the program's thread, whose waits
    // they must interrupt. The new thread inherits the mask in force here.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    hand.reader = std::thread(readerLoop);
    pthread_setname_np(hand.reader.native_handle(), kReaderThreadName);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void readerStop() {
    if (hand.reader.joinable()) {
        {
            std::lock_guard<std::mutex> g(drv.lock);
            hand.stopReader = true;
        }
        tellReader();
        hand.reader.join();
        hand.stopReader = false;
    }
    std::lock_guard<std::mutex> g(drv.lock);
    hand.state = Watcher::kReader;
    hand.programWaiting = false;
    hand.readerWatches = false;
    hand.waiterArmed = false;
    if (hand.wakeSignalled) drainFd(hand.wakeFd);
    hand.wakeSignalled = false;
}

void readerCollectionChanged() {
    {
        std::lock_guard<std::mutex> g(drv.lock);
        hand.state = Watcher::kReader;
    }
    tellReader();
}

void readerRoomMadeLocked() {
    if (!hand.waitingForRoom) return;
    hand.waitingForRoom = false;
    tellReader();
}

void readerHoldChanged() { tellReader(); }

void readerProgramReadsLocked() { hand.waitEvents += 2; }

void wakeWaiterLocked() {
    if (!hand.waiterArmed) return;
    hand.waiterArmed = false;
    hand.wakeSignalled = true;
    signalFd(hand.wakeFd);
}

bool serialBeginWait(SerialWait* w) {
    ensureEventFds();
    std::lock_guard<std::mutex> g(drv.lock);
    const SerialLine& line = drv.lines[drv.current];
    if (drv.ring.waiting() > 0 || drv.ahead.length > 0 || (line.device.fd >= 0 && line.gone))
        return false;
    w->holdDueMs = heldOutputDueInMs();
    w->lineFd = collectedFd();
    // Only a reader thread that may still read the device can store characters during
    // the wait.
    w->wakeFd = hand.readerWatches ? hand.wakeFd : -1;
    hand.waiterArmed = true;
    if (w->lineFd >= 0) programBeginsWait();
    return true;
}

void serialEndWait(const SerialWait& w, short lineRevents) {
    std::lock_guard<std::mutex> g(drv.lock);
    hand.waiterArmed = false;
    programEndsWait();
    if (w.lineFd >= 0 && lineRevents != 0) readLineLocked(w.lineFd, lineRevents);
    // The wait may have lasted to the end of a hold (on the fake clock, only the waits
    // move the time on): the reader thread sends what the hold kept back.
    if (w.holdDueMs >= 0 && heldOutputDueInMs() == 0) readerHoldChanged();
    if (hand.wakeSignalled) {
        hand.wakeSignalled = false;
        drainFd(hand.wakeFd);
    }
}
