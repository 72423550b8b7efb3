/*
 * Supplies the partner's end of a serial line as a pseudo-terminal master, a fixture that points
 * the driver at the slave through an environment variable, and helpers for waiting and for
 * comparing bytes. The master does not block, so sending and receiving wait in poll, with limits
 * on the host's clock. When a test ends, the fixture releases the driver's ports before it deletes
 * the line.
 */
#include "support/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "line/serial_port.h"

namespace {

// The helpers' own time-outs run on the host's clock even while a test runs the
// program's clock fake, which moves only when the program's waits move it.
long long realMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PtyLine::PtyLine() {
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
    }
    path_ = name;
    // The driver opens the slave by name; the test keeps only the master.
    close(slave);
    // A full buffer then makes write fail instead of block, which lets send give up in time.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyLine::~PtyLine() { hangUp(); }

void PtyLine::hangUp() {
    if (master_ >= 0) close(master_);
    // A second call, or the destructor after a hang-up, then finds nothing to close.
    master_ = -1;
}

void PtyLine::send(std::string_view bytes) {
    size_t done = 0;
    long long start = realMs();
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // The two seconds count from the start of the call, not from the last byte sent, and are
        // checked only when a write makes no progress.
        if (realMs() - start > 2000) {
            ADD_FAILURE() << "partner cannot send";
            return;
        }
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 50);
    }
}

// Reads byte by byte so that what follows `last` stays on the line for the next call. The time-out
// covers the whole read, not each byte.
static std::string readSome(int fd, size_t limit, char last, bool stopAtLast, int timeoutMs) {
    std::string got;
    long long end = realMs() + timeoutMs;
    while (got.size() < limit) {
        long long left = end - realMs();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n != 1) break;
        got += c;
        if (stopAtLast && c == last) break;
    }
    return got;
}

std::string PtyLine::receive(size_t n, int timeoutMs) {
    return readSome(master_, n, 0, false, timeoutMs);
}

std::string PtyLine::receiveThrough(char last, int timeoutMs) {
    // The largest size_t stands for no limit on the length.
    return readSome(master_, static_cast<size_t>(-1), last, true, timeoutMs);
}

std::string PtyLine::receiveFor(int ms) {
    return readSome(master_, static_cast<size_t>(-1), 0, false, ms);
}

void SerialLineFixture::SetUp() {
    ConsoleFixture::SetUp();
    serialReleaseAll();
    newLine();
}

void SerialLineFixture::TearDown() {
    serialReleaseAll();
    delete line_;
    line_ = nullptr;
    unsetenv("DROVIK_PORT1");
    unsetenv("DROVIK_PORT2");
    ConsoleFixture::TearDown();
}

// The old object is deleted, so a reference kept from an earlier partner() call must not be used
// afterwards.
void SerialLineFixture::newLine() {
    delete line_;
    line_ = new PtyLine;
    setenv("DROVIK_PORT1", line_->devicePath().c_str(), 1);
}

bool inputWaitsOnLine() {
    int pending = 0;
    // With no port open `pending` stays 0 and the ring alone decides.
    if (serialFd() >= 0) ioctl(serialFd(), FIONREAD, &pending);
    return pending > 0 || serialWaiting() > 0;
}

bool eventually(const std::function<bool()>& done, int timeoutMs) {
    long long end = realMs() + timeoutMs;
    // The condition is tested before the clock, so it is tried at least once even with a time-out
    // of 0.
    while (!done()) {
        if (realMs() > end) return false;
        poll(nullptr, 0, 1);
    }
    return true;
}

std::string hexBytes(std::string_view bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    // Each number becomes one byte, zero included, where a string built from a C literal would
    // stop.
    for (int b : values) s += static_cast<char>(b);
    return s;
}

// Counts the time of all threads in the process and stands still while they sleep, so a busy wait
// shows up. 1 s and 500000000 ns give 1000 + 500 = 1500.
double processCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}
