// The serial driver over a host terminal device.
//
// Each port's device is opened on the first serialOpen that needs it (without
// becoming the controlling terminal, without blocking), checked to be a terminal,
// locked for exclusive use, put in raw mode and kept open until the program ends.
// A reader thread plays the part of the receive interrupt: while collection runs it
// blocks in poll() on the device, reads what has arrived in bulk and handles each
// character as the interrupt would. The ring and the flow-control flags are shared
// under one mutex, the stand-in for "interrupts off".
//
// Handing every packet from the reader thread to the program's thread would cost two
// thread wake-ups and four system calls a packet. So a program's thread that waits for
// the line watches the device itself and reads it with the same code (see
// serialBeginWait); the reader thread then keeps out of the device and only looks,
// every kLookMs, whether the program's thread still waits for the line. After a whole
// period without a wait it watches the device again, so that a program that stops
// reading still fills the ring and holds its partner with XOFF.
#include "machine/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/clock.h"
#include "host/retry.h"
#include "machine/console.h"
#include "machine/host_terminal.h"
#include "machine/serial_speed.h"
#include "settings/settings.h"

namespace {

const char* const kVariable[2] = {"DROVIK_PORT1", "DROVIK_PORT2"};
const char* const kDefaultDevice[2] = {"/dev/ttyS0", "/dev/ttyS1"};
constexpr int kBreakMs = 250;
// How often the reader thread looks whether the program's thread still reads the line
// itself while it has left the device to it.
constexpr int kLookMs = 50;

struct Line {
    int fd = -1;
    char path[256] = {};
    SavedLineSettings saved;
    bool gone = false;  // hang-up, EIO or end of file seen
    bool goneReported = false;
    bool controllerSetUp = false;
};

// What the reader thread needs of the port settings, copied from the records on the
// program's thread (the records themselves are only touched there).
struct FlowRules {
    bool flowControl = true;
    uint8_t xoff = 0x13;
    uint8_t xon = 0x11;
    uint8_t parity = kParityNone;
};

struct Driver {
    std::mutex lock;
    std::condition_variable heldChanged;
    Line lines[2];

    uint8_t rxBuffer[kRxBufferSize] = {};
    int rxHead = 0;
    int rxTail = 0;
    int rxCount = 0;
    bool xoffSent = false;
    bool outputHeld = false;
    int collecting = -1;  // index of the line being collected, -1 when none
    FlowRules rules;

    bool waiterArmed = false;
    bool wakeSignalled = false;  // wakeFd holds a wake-up not yet drained
    int wakeFd = -1;             // readable for a waiter of the program's thread
    // The program's thread reads the collected device itself; the reader keeps out.
    bool programReads = false;
    bool programWaiting = false;  // it is inside a wait now
    bool programWaited = false;   // a wait began or ended since the reader last looked
    bool readerWatches = false;   // the reader thread may read the device before it next
                                  // looks at its orders
    int controlFd = -1;           // wakes the reader thread to look at its orders again
    std::thread reader;
    bool stopReader = false;
    bool exitHookSet = false;
};

Driver drv;

int currentIndex() { return currentPort == &portRecords[1] ? 1 : 0; }

void signalFd(int fd) {
    uint64_t one = 1;
    retryEintr([&] { return write(fd, &one, sizeof one); });
}

void drainFd(int fd) {
    uint64_t value;
    retryEintr([&] { return read(fd, &value, sizeof value); });
}

// The ring's slot after `slot` (a compare, where a signed remainder costs a division's
// worth of instructions for every character).
int nextSlot(int slot) { return slot + 1 == kRxBufferSize ? 0 : slot + 1; }

// Wakes the program's thread if it waits; lock held.
void wakeWaiter() {
    if (!drv.waiterArmed) return;
    drv.waiterArmed = false;
    drv.wakeSignalled = true;
    signalFd(drv.wakeFd);
}

void ensureEventFds() {
    if (drv.wakeFd < 0) drv.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (drv.controlFd < 0) drv.controlFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Called with the lock held, on the program's thread.
void takeRules() {
    drv.rules.flowControl = currentPort->flowControl != 0;
    drv.rules.xoff = currentPort->flowChars[0];
    drv.rules.xon = currentPort->flowChars[1];
    drv.rules.parity = currentPort->parity;
}

// XON and XOFF go out at once, whether or not the partner holds our output: they
// are what lets both sides out of a mutual hold. A lost one is not retried, as a
// character the transmitter refused would not be.
void sendFlowChar(int fd, uint8_t c, uint8_t parity) {
    if (fd < 0) return;
    uint8_t out = withParity(c, parity);
    retryEintr([&] { return write(fd, &out, 1); });
}

// The receive interrupt's work for a batch of characters; lock held.
void storeReceived(const uint8_t* chunk, int n, int fd) {
    // The rules and the ring's place are kept in locals for the loop: a store into the
    // ring (a byte array) could otherwise stand for any of them and make each be read
    // again for every character.
    const FlowRules r = drv.rules;
    int head = drv.rxHead;
    int count = drv.rxCount;
    bool stored = false;
    for (int i = 0; i < n; ++i) {
        uint8_t c = chunk[i];
        if (c == 0) continue;
        if (r.flowControl) {
            if (c == r.xoff) {
                drv.outputHeld = true;
                continue;
            }
            if (c == r.xon) {
                drv.outputHeld = false;
                drv.heldChanged.notify_all();
                continue;
            }
        }
        if (count < kRxBufferSize) {
            drv.rxBuffer[head] = c;
            head = nextSlot(head);
            ++count;
            stored = true;
            if (count <= kXoffThreshold) continue;
        }
        // More than three quarters full (or full, the character lost): hold the partner.
        if (r.flowControl && !drv.xoffSent) {
            sendFlowChar(fd, r.xoff, r.parity);
            drv.xoffSent = true;
        }
    }
    drv.rxHead = head;
    drv.rxCount = count;
    if (stored) wakeWaiter();
}

// The collected line has gone away; lock held.
void markGone(int index) {
    drv.lines[index].gone = true;
    drv.heldChanged.notify_all();
    wakeWaiter();
}

int collectedFd() {
    if (drv.collecting < 0) return -1;
    const Line& line = drv.lines[drv.collecting];
    return line.gone ? -1 : line.fd;
}

bool isGone(int index) {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.lines[index].gone;
}

// Reads what the collected device `fd` holds, once, and handles it as the receive
// interrupt would; `revents` is what poll() reported for it. Lock held.
void readLineLocked(int fd, short revents) {
    if (collectedFd() != fd) return;  // collection changed meanwhile
    uint8_t chunk[1024];
    ssize_t n = retryEintr([&] { return read(fd, chunk, sizeof chunk); });
    if (n > 0) {
        storeReceived(chunk, static_cast<int>(n), fd);
    } else if (n == 0 || errno != EAGAIN || (revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // End of file, EIO, or a descriptor that is always "ready" with nothing to
        // read: the device has gone. It is not polled again, so nothing spins.
        markGone(drv.collecting);
    }
}

// The reader's periodic look while the program's thread reads the device: it takes
// the device back once a whole period has passed without a wait. Lock held.
void lookAtProgram() {
    if (!drv.programWaiting && !drv.programWaited) drv.programReads = false;
    drv.programWaited = false;
}

void readerLoop() {
    for (;;) {
        int fd;
        bool lent;
        {
            std::lock_guard<std::mutex> g(drv.lock);
            if (drv.stopReader) return;
            fd = collectedFd();
            lent = fd >= 0 && drv.programReads;
            drv.readerWatches = fd >= 0 && !lent;
        }
        pollfd p[2] = {{drv.controlFd, POLLIN, 0}, {lent ? -1 : fd, POLLIN, 0}};
        int r = poll(p, 2, lent ? kLookMs : -1);
        if (r < 0) continue;  // EINTR: look at the orders again
        if (p[0].revents & POLLIN) drainFd(drv.controlFd);
        std::lock_guard<std::mutex> g(drv.lock);
        if (lent) {
            if (r == 0) lookAtProgram();
        } else if (fd >= 0 && p[1].revents != 0) {
            readLineLocked(fd, p[1].revents);
        }
    }
}

void stopReaderThread() {
    if (!drv.reader.joinable()) return;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        drv.stopReader = true;
    }
    signalFd(drv.controlFd);
    drv.reader.join();
    drv.stopReader = false;
}

void ensureReaderThread() {
    ensureEventFds();
    if (drv.reader.joinable()) return;
    // The reader takes no signals: they belong to the program's thread, whose waits
    // they must interrupt. The new thread inherits the mask in force here.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    drv.reader = std::thread(readerLoop);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void wakeReader() {
    if (drv.controlFd >= 0) signalFd(drv.controlFd);
}

void printLineError(int index, const char* what) {
    char msg[400];
    std::snprintf(msg, sizeof msg, "\r\n?Cannot open %s (%s): %s", drv.lines[index].path,
                  kVariable[index], what);
    conPrint(msg);
}

// The device behind port `index`, as the environment names it.
void choosePath(int index) {
    const char* value = std::getenv(kVariable[index]);
    if (value == nullptr || *value == '\0') value = kDefaultDevice[index];
    std::snprintf(drv.lines[index].path, sizeof drv.lines[index].path, "%s", value);
}

// Bits per second the current speed moves; used to bound waits for the transmitter.
int currentRate(int index) {
    int tenths = speedTenths(portRecords[index].baudIndex);
    return tenths > 0 ? std::max(tenths / 10, 45) : 1200;
}

// How long the transmitter may make no progress before it counts as never ready:
// two seconds more than the time 1024 characters take at the line's speed.
int stallLimitMs(int index) { return 2000 + 1024 * 10 * 1000 / currentRate(index); }

// Waits, without spinning, until the kernel has sent what it holds for `index`, but
// never longer than that output can take at the line's speed.
void drainOutput(int index) {
    int fd = drv.lines[index].fd;
    long long start = monotonicMs();
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) < 0 || queued <= 0) break;
        long long limit = 2000 + static_cast<long long>(queued) * 10 * 1000 / currentRate(index);
        if (monotonicMs() - start > limit) return;  // stuck: tcdrain could wait forever
        poll(nullptr, 0, 20);
    }
    retryEintr([&] { return tcdrain(fd); });
}

void applySpeed(int index) {
    Line& line = drv.lines[index];
    int speed = portRecords[index].baudIndex;
    if (line.fd < 0 || isGone(index) || speed < 0 || speed >= kSpeedCount) return;
    SpeedResult r = setLineSpeed(line.fd, speed);
    char msg[400];
    if (!r.set) {
        std::snprintf(msg, sizeof msg, "\r\n?%s (%s) does not take %s baud: %s", line.path,
                      kVariable[index], speedText(speed), std::strerror(r.error));
        conPrint(msg);
    } else if (!speedMatches(speed, r.rate)) {
        std::snprintf(msg, sizeof msg, "\r\n?%s (%s) runs at %d baud, not %s", line.path,
                      kVariable[index], r.rate, speedText(speed));
        conPrint(msg);
    }
}

void makeRaw(termios* t) {
    t->c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                    IXON | IXOFF | IXANY | IMAXBEL);
    t->c_oflag &= ~OPOST;
    t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8 bits, no parity (the program makes it), one stop bit, no hardware flow
    // control, modem lines ignored, and no hang-up when the device is closed.
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t->c_cflag |= CS8 | CREAD | CLOCAL;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

void closeDevice(int index, bool drain) {
    Line& line = drv.lines[index];
    if (line.fd < 0) return;
    if (drain && !isGone(index)) drainOutput(index);
    restoreLineSettings(line.fd, line.saved);
    ioctl(line.fd, TIOCNXCL);
    int fd = line.fd;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (drv.collecting == index) drv.collecting = -1;
        line.fd = -1;
        line.gone = false;
    }
    wakeReader();
    close(fd);  // also releases the flock
    line.goneReported = false;
    line.saved.valid = false;
}

bool openDevice(int index) {
    Line& line = drv.lines[index];
    if (line.fd >= 0 && !isGone(index)) return true;
    // A device that went away during an earlier command is let go, to be found again.
    closeDevice(index, false);
    choosePath(index);

    int fd =
        retryEintr([&] { return open(line.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        printLineError(index, errno == EBUSY ? "in use by another program" : std::strerror(errno));
        return false;
    }
    const char* failure = nullptr;
    if (!isatty(fd)) {
        failure = "not a terminal";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
    } else if (ioctl(fd, TIOCEXCL) != 0 || !saveLineSettings(fd, &line.saved)) {
        failure = std::strerror(errno);
    } else {
        termios t;
        if (tcgetattr(fd, &t) != 0) {
            failure = std::strerror(errno);
        } else {
            makeRaw(&t);
            if (tcsetattr(fd, TCSANOW, &t) != 0) failure = std::strerror(errno);
        }
    }
    if (failure != nullptr) {
        char why[200];
        std::snprintf(why, sizeof why, "%s", failure);
        if (line.saved.valid) restoreLineSettings(fd, line.saved);
        line.saved.valid = false;
        close(fd);
        printLineError(index, why);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(drv.lock);
        line.fd = fd;
        line.gone = false;
    }
    line.goneReported = false;
    if (!drv.exitHookSet) {
        drv.exitHookSet = true;
        std::atexit(serialReleaseAll);
    }
    // A port that was never given a speed keeps the one the device already had.
    applySpeed(index);
    return true;
}

// Lock held.
void flushLocked() {
    drv.rxHead = drv.rxTail = drv.rxCount = 0;
    const Line& line = drv.lines[currentIndex()];
    if (line.fd >= 0 && !line.gone) tcflush(line.fd, TCIFLUSH);
}

// Lock held. The XON goes to the current port's device even when collection has
// stopped meanwhile, so that a partner we held is never left waiting.
void resumeLocked() {
    if (drv.rules.flowControl && drv.xoffSent && drv.rxCount < kXonThreshold) {
        const Line& line = drv.lines[currentIndex()];
        sendFlowChar(line.gone ? -1 : line.fd, drv.rules.xon, drv.rules.parity);
        drv.xoffSent = false;
    }
}

// The one message for a device that went away, printed on the program's thread.
bool reportIfGone(int index) {
    Line& line = drv.lines[index];
    bool gone;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        gone = line.fd >= 0 && line.gone;
    }
    if (gone && !line.goneReported) {
        line.goneReported = true;
        char msg[400];
        std::snprintf(msg, sizeof msg, "\r\n?The line %s (%s) has hung up", line.path,
                      kVariable[index]);
        conPrint(msg);
    }
    return gone;
}

// While the partner holds our output: wait a second at a time, at most recvTimeout
// times (65,536 when it is 0), then go on as if released. False when the program is
// asked to end meanwhile: nothing is sent to a partner that asked us to hold, and the
// wait, which can last hours, does not keep the program from ending.
bool waitWhileHeld(int index) {
    // The hold can last long: what was written to the console is shown first.
    if (serialOutputHeld()) conFlush();
    std::unique_lock<std::mutex> g(drv.lock);
    long limit = activeParams.recvTimeout != 0 ? activeParams.recvTimeout : 65536;
    for (long waits = 0; drv.outputHeld && !drv.lines[index].gone; ++waits) {
        if (hostTerminalTerminateRequested()) return false;
        if (waits == limit) {
            drv.outputHeld = false;
            break;
        }
        drv.heldChanged.wait_for(g, std::chrono::seconds(1),
                                 [&] { return !drv.outputHeld || drv.lines[index].gone; });
    }
    return true;
}

// Writes everything, waiting in poll() while the kernel's buffer is full. False when
// the device fails or takes nothing for longer than the speed explains.
bool writeAll(int index, iovec* iov, int parts) {
    int fd = drv.lines[index].fd;
    long long lastProgress = monotonicMs();
    while (parts > 0) {
        ssize_t n = retryEintr([&] { return writev(fd, iov, parts); });
        if (n > 0) {
            lastProgress = monotonicMs();
            while (parts > 0 && static_cast<size_t>(n) >= iov->iov_len) {
                n -= static_cast<ssize_t>(iov->iov_len);
                ++iov;
                --parts;
            }
            if (parts > 0) {
                iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + n;
                iov->iov_len -= static_cast<size_t>(n);
            }
            continue;
        }
        if (n == 0 || errno == EAGAIN) {
            long long left = stallLimitMs(index) - (monotonicMs() - lastProgress);
            if (left <= 0) return false;
            conFlush();  // the console is shown before blocking
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(left));
            continue;
        }
        {
            std::lock_guard<std::mutex> g(drv.lock);
            drv.lines[index].gone = true;
            drv.heldChanged.notify_all();
        }
        reportIfGone(index);
        return false;
    }
    return true;
}

}  // namespace

uint8_t withParity(uint8_t c, uint8_t parity) {
    uint8_t low = c & 0x7F;
    bool oddOnes = __builtin_popcount(low) & 1;
    switch (parity) {
        case kParityNone:
            return c;
        case kParityEven:
            return oddOnes ? low | 0x80 : low;
        case kParityOdd:
            return oddOnes ? low : low | 0x80;
        case kParityMark:
            return c | 0x80;
        default:
            return low;  // SPACE and any other value
    }
}

uint8_t applyParity(uint8_t c) { return withParity(c, currentPort->parity); }

bool serialOpen() {
    int index = currentIndex();
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (drv.collecting == index && !drv.lines[index].gone) return true;
    }
    if (!openDevice(index)) return false;
    ensureReaderThread();
    {
        std::lock_guard<std::mutex> g(drv.lock);
        drv.collecting = index;
        drv.programReads = false;
        takeRules();
        flushLocked();
    }
    wakeReader();
    return true;
}

void serialClose() {
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (drv.collecting < 0) return;
        drv.collecting = -1;
    }
    wakeReader();
}

bool serialSendChar(uint8_t c) { return serialSendBlock(&c, 1); }

bool serialSendBlock(const uint8_t* data, int count, int padCount, uint8_t padChar) {
    int index = currentIndex();
    Line& line = drv.lines[index];
    if (line.fd < 0 || reportIfGone(index)) return false;
    if (currentPort->flowControl && !waitWhileHeld(index)) return false;
    if (count < 0) count = 0;
    if (padCount < 0) padCount = 0;
    if (count + padCount == 0) return true;

    const uint8_t parity = currentPort->parity;
    if (parity == kParityNone && padCount == 0) {
        iovec iov{const_cast<uint8_t*>(data), static_cast<size_t>(count)};
        return writeAll(index, &iov, 1);
    }
    // Parity or padding: the characters are staged, so that a packet still leaves
    // in one write.
    static uint8_t staging[1024];
    int total = padCount + count;
    for (int done = 0; done < total;) {
        int n = std::min(total - done, static_cast<int>(sizeof staging));
        for (int i = 0; i < n; ++i) {
            int at = done + i;
            uint8_t c = at < padCount ? padChar : data[at - padCount];
            staging[i] = withParity(c, parity);
        }
        iovec iov{staging, static_cast<size_t>(n)};
        if (!writeAll(index, &iov, 1)) return false;
        done += n;
    }
    return true;
}

namespace {

// Takes the next character from the ring, releasing the partner first and, when
// `resumeAfter`, again after the take.
int takeChar(bool resumeAfter) {
    int c = -1;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        takeRules();
        resumeLocked();
        if (drv.rxCount > 0) {
            c = drv.rxBuffer[drv.rxTail];
            drv.rxTail = nextSlot(drv.rxTail);
            --drv.rxCount;
            if (resumeAfter) resumeLocked();
        }
    }
    if (c < 0) reportIfGone(currentIndex());
    return c;
}

}  // namespace

int serialReadChar() { return takeChar(false); }

int serialTakeChar() { return takeChar(true); }

bool serialTakeChars(bool (*take)(void* context, uint8_t c), void* context) {
    std::lock_guard<std::mutex> g(drv.lock);
    takeRules();
    resumeLocked();
    while (drv.rxCount > 0) {
        uint8_t c = drv.rxBuffer[drv.rxTail];
        drv.rxTail = nextSlot(drv.rxTail);
        --drv.rxCount;
        resumeLocked();
        if (take(context, c)) return true;
    }
    return false;
}

void serialResumeFlow() {
    std::lock_guard<std::mutex> g(drv.lock);
    takeRules();
    resumeLocked();
}

int serialWaiting() {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.rxCount;
}

void serialFlushInput() {
    std::lock_guard<std::mutex> g(drv.lock);
    flushLocked();
}

void setBaudRate() { applySpeed(currentIndex()); }

void ensurePortSpeed() {
    if (currentPort->baudIndex != kNoSpeed) return;
    currentPort->baudIndex = 8;
    setBaudRate();
}

void selectPort(int port) {
    int index = port == 1 ? 0 : 1;
    sessionFlags.portNumber = port == 1 ? 1 : 0;
    currentPort = &portRecords[index];
    bool stopped = false;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (drv.collecting >= 0 && drv.collecting != index) {
            drv.collecting = -1;
            stopped = true;
        }
    }
    if (stopped) wakeReader();
    if (!drv.lines[index].controllerSetUp) initPortController();
}

void initPortController() { drv.lines[currentIndex()].controllerSetUp = true; }

void sendBreak() {
    int index = currentIndex();
    Line& line = drv.lines[index];
    if (line.fd < 0 || reportIfGone(index)) return;
    // Characters still queued would be cut by the break; let them go first.
    drainOutput(index);
    if (ioctl(line.fd, TIOCSBRK) == 0) {
        timespec t{0, kBreakMs * 1000000L};
        retryEintr([&] { return nanosleep(&t, &t); });
        ioctl(line.fd, TIOCCBRK);
    } else {
        tcsendbreak(line.fd, 0);  // a device without break control: the kernel's own
    }
}

int serialFd() { return drv.lines[currentIndex()].fd; }

bool serialLineGone() { return reportIfGone(currentIndex()); }

bool serialOutputHeld() {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.outputHeld;
}

void serialReleaseAll() {
    stopReaderThread();
    for (int i = 0; i < 2; ++i) closeDevice(i, true);
    std::lock_guard<std::mutex> g(drv.lock);
    drv.collecting = -1;
    drv.rxHead = drv.rxTail = drv.rxCount = 0;
    drv.xoffSent = false;
    drv.outputHeld = false;
    drv.waiterArmed = false;
    if (drv.wakeSignalled) drainFd(drv.wakeFd);
    drv.wakeSignalled = false;
    drv.programReads = drv.programWaiting = drv.programWaited = false;
}

void serialRestoreForSignal() {
    for (Line& line : drv.lines) {
        if (line.fd >= 0 && line.saved.valid) restoreLineSettings(line.fd, line.saved);
    }
}

bool serialBeginWait(SerialWait* w) {
    ensureEventFds();
    std::lock_guard<std::mutex> g(drv.lock);
    int index = currentIndex();
    if (drv.rxCount > 0 || (drv.lines[index].fd >= 0 && drv.lines[index].gone)) return false;
    w->lineFd = collectedFd();
    // Only a reader thread that may still read the device can store characters during
    // the wait (the program's thread holds off its taking the device back meanwhile).
    w->wakeFd = drv.readerWatches ? drv.wakeFd : -1;
    drv.waiterArmed = true;
    if (w->lineFd >= 0) {
        if (!drv.programReads) {
            // The reader thread is told to keep out of the device from now on.
            drv.programReads = true;
            wakeReader();
        }
        drv.programWaiting = true;
        drv.programWaited = true;
    }
    return true;
}

void serialEndWait(const SerialWait& w, short lineRevents) {
    std::lock_guard<std::mutex> g(drv.lock);
    drv.waiterArmed = false;
    drv.programWaiting = false;
    if (w.lineFd >= 0 && lineRevents != 0) readLineLocked(w.lineFd, lineRevents);
    if (drv.wakeSignalled) {
        drv.wakeSignalled = false;
        drainFd(drv.wakeFd);
    }
}
