#include "line/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/retry.h"
#include "host/system.h"
#include "line/line_companion.h"
#include "line/net_line.h"

namespace {

const char* const kVariable[2] = {"DROVIK_PORT1", "DROVIK_PORT2"};
const char* const kDefaultDevice[2] = {"/dev/ttyS0", "/dev/ttyS1"};

void openError(const SerialDevice& device, int index, const char* what, char* message,
               size_t size) {
    std::snprintf(message, size, "\r\n?Cannot open %s (%s): %s", device.path, kVariable[index],
                  what);
}

// True when the terminal `fd` is the slave of a pseudo-terminal: Unix 98 slaves have
// the device majors 136 to 143, the old BSD-style ones (ttyp0 ...) major 3.
bool isPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

// The device behind port `index`, as the environment names it.
void choosePath(SerialDevice& device, int index) {
    const char* value = std::getenv(kVariable[index]);
    if (value == nullptr || *value == '\0') value = kDefaultDevice[index];
    std::snprintf(device.path, sizeof device.path, "%s", value);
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

}  // namespace

const char* deviceVariable(int index) { return kVariable[index]; }

bool deviceOpen(SerialDevice& device, int index, int baudIndex, uint8_t parity, char* message,
                size_t size, LineNotes& notes) {
    choosePath(device, index);
    device.endError = 0;
    device.anythingArrived = false;
    device.kind = lineKindOf(device.path);
    if (isNetLine(device)) {
        char why[200];
        if (netOpen(device, index, baudIndex, parity, why, sizeof why, notes)) return true;
        openError(device, index, why, message, size);
        return false;
    }
    // The lock file first, as the other serial programs take it: a device another
    // program uses is not even opened.
    const LockAttempt lock = uucpLockTake(device.lock, lockDirectory, device.path);
    if (lock.status != LockStatus::kTaken && lock.status != LockStatus::kNotUsed) {
        char why[sizeof lock.file + 200];
        uucpLockRefusal(lock, why, sizeof why);
        openError(device, index, why, message, size);
        return false;
    }
    int fd =
        retryEintr([&] { return open(device.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        openError(device, index,
                  errno == EBUSY ? "in use by another program" : std::strerror(errno), message,
                  size);
        uucpLockRelease(device.lock);
        return false;
    }
    const char* failure = nullptr;
    if (!isatty(fd)) {
        failure = "not a terminal";
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
    } else if (ioctl(fd, TIOCEXCL) != 0 || !saveLineSettings(fd, &device.saved)) {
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
        if (device.saved.valid) restoreLineSettings(fd, device.saved);
        device.saved.valid = false;
        close(fd);
        uucpLockRelease(device.lock);
        openError(device, index, why, message, size);
        return false;
    }
    device.fd = fd;
    device.pseudoTerminal = isPseudoTerminal(fd);
    // A port that was never given a speed keeps the one the device already had.
    char why[kSpeedMessageSize];
    if (baudIndex >= 0 && baudIndex < kSpeedCount &&
        !deviceSetSpeed(device, index, baudIndex, why, sizeof why))
        notes.add(why);  // the line is open all the same
    return true;
}

void deviceRelease(SerialDevice& device) {
    if (device.fd < 0) return;
    if (isNetLine(device)) {
        netRelease(device);
        return;
    }
    restoreLineSettings(device.fd, device.saved);
    ioctl(device.fd, TIOCNXCL);
    close(device.fd);  // also releases the flock
    uucpLockRelease(device.lock);
    device.fd = -1;
    device.saved.valid = false;
}

bool deviceSetSpeed(const SerialDevice& device, int index, int baudIndex, char* why, size_t size) {
    SpeedResult r = setLineSpeed(device.fd, baudIndex);
    if (!r.set) {
        std::snprintf(why, size, "\r\n?%s (%s) does not take %s baud: %s", device.path,
                      kVariable[index], speedText(baudIndex), std::strerror(r.error));
        return false;
    }
    if (!speedMatches(baudIndex, r.rate)) {
        std::snprintf(why, size, "\r\n?%s (%s) runs at %d baud, not %s", device.path,
                      kVariable[index], r.rate, speedText(baudIndex));
        return false;
    }
    return true;
}

int lineRate(int baudIndex) {
    int tenths = speedTenths(baudIndex);
    return tenths > 0 ? std::max(tenths / 10, 45) : 1200;
}

void deviceDrain(const SerialDevice& device, int rate) {
    long long start = monotonicMs();
    for (;;) {
        // On a socket the same request reads what the partner has not acknowledged yet.
        int queued = 0;
        if (ioctl(device.fd, TIOCOUTQ, &queued) < 0 || queued <= 0) break;
        long long limit = 2000 + static_cast<long long>(queued) * 10 * 1000 / rate;
        // A socket's queue can be far longer than a terminal's, and its speed is only
        // bookkeeping: a partner that has stopped reading is not waited for long.
        if (isNetLine(device)) limit = std::min(limit, 10000LL);
        if (monotonicMs() - start > limit) return;  // stuck: tcdrain could wait forever
        sleepMilliseconds(20);
    }
    if (!isNetLine(device)) retryEintr([&] { return tcdrain(device.fd); });
}

void deviceBreak(const SerialDevice& device, int rate, int breakMs) {
    // Characters still queued would be cut by the break; let them go first.
    deviceDrain(device, rate);
    if (ioctl(device.fd, TIOCSBRK) == 0) {
        sleepMilliseconds(breakMs);
        ioctl(device.fd, TIOCCBRK);
    } else {
        tcsendbreak(device.fd, 0);  // a device without break control: the kernel's own
    }
}

namespace {

ssize_t writeSome(const SerialDevice& device, const uint8_t* data, size_t count) {
    if (!isNetLine(device)) return retryEintr([&] { return write(device.fd, data, count); });
    // A partner that has gone must not end the program with SIGPIPE.
    return retryEintr([&] { return send(device.fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

// How late the console may be shown while a fast transfer waits, again and again, for
// a moment's room on the line (the waits for the line keep to the same lag).
constexpr long long kConsoleLagMs = 50;
long long consoleShownAt = -kConsoleLagMs;

// Waits up to `ms` for room to write on the line; what poll() returned.
int waitForRoom(const SerialDevice& device, long long ms) {
    pollfd p{device.fd, POLLOUT, 0};
    return waitAtMost(ms,
                      [&](long long blockMs) { return poll(&p, 1, static_cast<int>(blockMs)); });
}

// Waits up to `ms` for room, with the console shown before the wait blocks: at once
// when it was last shown kConsoleLagMs ago or more, else once room has not come within
// what is left of that lag. A wait for room is usually short; showing the console
// before each would cost a console write for nearly every packet.
void waitForRoomShown(const SerialDevice& device, long long ms) {
    const long long shownAgo = monotonicMs() - consoleShownAt;
    if (shownAgo < kConsoleLagMs) {
        const long long first = std::min(ms, kConsoleLagMs - shownAgo);
        if (waitForRoom(device, first) != 0) return;
        ms -= first;
    }
    lineCompanion.showConsole();
    consoleShownAt = monotonicMs();
    if (ms > 0) waitForRoom(device, ms);
}

WriteResult writeAll(SerialDevice& device, const uint8_t* data, size_t count, int stallLimitMs) {
    long long lastProgress = monotonicMs();
    while (count > 0) {
        ssize_t n = writeSome(device, data, count);
        if (n > 0) {
            lastProgress = monotonicMs();
            data += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            device.endError = errno;
            return WriteResult::kFailed;
        }
        long long left = stallLimitMs - (monotonicMs() - lastProgress);
        if (left <= 0) return WriteResult::kStalled;
        waitForRoomShown(device, left);
    }
    return WriteResult::kWritten;
}

void putEscaped(const SerialDevice& device, uint8_t c) {
    uint8_t escaped[2];
    const int n = TelnetSession::escape(&c, 1, escaped, device.sendsBinary);
    writeSome(device, escaped, static_cast<size_t>(n));
}

// Write lock held.
void putPending(SerialDevice& device) {
    const int c = device.pendingPut.exchange(-1);
    if (c >= 0) putEscaped(device, static_cast<uint8_t>(c));
}

// Sends the pending character unless a write holds the lock (it sends it then).
void sendPendingIfFree(SerialDevice& device) {
    if (device.pendingPut < 0 || !device.writeLock.try_lock()) return;
    putPending(device);
    device.writeLock.unlock();
}

}  // namespace

WriteResult deviceWrite(SerialDevice& device, const uint8_t* data, size_t count, int stallLimitMs) {
    if (device.kind != LineKind::kRfc2217) return writeAll(device, data, count, stallLimitMs);
    // Escaped a piece at a time; a packet fits one piece, so it still leaves in one write.
    static uint8_t escaped[2 * 4096];
    WriteResult r = WriteResult::kWritten;
    device.writeLock.lock();
    while (count > 0 && r == WriteResult::kWritten) {
        const int piece = static_cast<int>(std::min(count, sizeof escaped / 2));
        const int n = TelnetSession::escape(data, piece, escaped, device.sendsBinary);
        r = writeAll(device, escaped, static_cast<size_t>(n), stallLimitMs);
        data += piece;
        count -= static_cast<size_t>(piece);
        putPending(device);
    }
    device.writeLock.unlock();
    sendPendingIfFree(device);  // one left while the last piece went
    return r;
}

void devicePut(SerialDevice& device, uint8_t c) {
    if (device.kind != LineKind::kRfc2217) {
        writeSome(device, &c, 1);
        return;
    }
    // Between two writes of escaped data only, never inside one: while one runs, it
    // sends the character after its piece (a later XON or XOFF replaces one not sent).
    device.pendingPut = c;
    sendPendingIfFree(device);
}

ReadResult deviceRead(SerialDevice& device, uint8_t* buffer, int size) {
    const ssize_t n =
        retryEintr([&] { return read(device.fd, buffer, static_cast<size_t>(size)); });
    if (n > 0) {
        device.anythingArrived = true;
        int count = static_cast<int>(n);
        if (isNetLine(device)) netAcknowledgeQuickly(device);
        if (device.kind == LineKind::kRfc2217) {
            count = device.telnet.receive(buffer, count);
            device.sendsBinary = device.telnet.sendsBinary();
            netFlushTelnet(device);  // the answers to what the server asked
        }
        return {ReadStatus::kData, count};
    }
    if (n < 0 && errno == EAGAIN) return {ReadStatus::kNone, 0};
    if (n < 0) device.endError = errno;
    return {ReadStatus::kEnded, 0};
}

bool deviceDiscardInput(SerialDevice& device) {
    if (!isNetLine(device)) {
        tcflush(device.fd, TCIFLUSH);
        return true;
    }
    // A socket has no flush: what it holds is read and dropped (bounded, for a partner
    // that never stops sending), through the telnet layer on an rfc2217 line.
    uint8_t chunk[1024];
    for (int reads = 0; reads < 64; ++reads) {
        const ReadResult r = deviceRead(device, chunk, sizeof chunk);
        if (r.status == ReadStatus::kEnded) return false;
        if (r.status == ReadStatus::kNone) break;
    }
    return true;
}
