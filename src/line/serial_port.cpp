// The serial driver's operations over its three parts: the host device
// (serial_device), the receive ring with its flow control (serial_ring) and the reader
// thread with its hand-off to the program's thread (serial_reader).
//
// Each port's device is opened on the first serialOpen that needs it and kept open
// until the program ends. While collection runs, what arrives is read in bulk by
// whichever thread watches the device and handled as the receive interrupt would
// (readLineLocked), under the one mutex that stands for "interrupts off".
#include "line/serial_port.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/restore_registry.h"
#include "line/line_companion.h"
#include "line/net_line.h"
#include "line/serial_driver.h"

SerialDriver drv;

namespace {

constexpr int kBreakMs = 250;
bool exitHookSet = false;

// Bits per second the port's speed moves; used to bound waits for the transmitter.
int rateOf(int index) { return lineRate(drv.lines[index].settings.baudIndex); }

// How long the transmitter may make no progress before it counts as never ready:
// two seconds more than the time 1024 characters take at the line's speed.
int stallLimitMs(int index) { return 2000 + 1024 * 10 * 1000 / rateOf(index); }

bool isGone(int index) {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.lines[index].gone;
}

// The collected line has gone away; lock held.
void markGoneLocked(int index) {
    drv.lines[index].gone = true;
    drv.heldChanged.notify_all();
    wakeWaiterLocked();
}

// XON and XOFF go out at once, whether or not the partner holds our output: they
// are what lets both sides out of a mutual hold. A lost one is not retried, as a
// character the transmitter refused would not be.
void sendFlowChar(SerialLine& line, uint8_t c, uint8_t parity) {
    if (line.device.fd < 0 || line.gone) return;
    devicePut(line.device, withParity(c, parity));
}

bool hasSpeed(int baudIndex) { return baudIndex >= 0 && baudIndex < kSpeedCount; }

void closeLine(int index, bool drain) {
    SerialLine& line = drv.lines[index];
    if (line.device.fd < 0) return;
    if (drain && !isGone(index)) deviceDrain(line.device, rateOf(index));
    bool wasCollected;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        wasCollected = drv.collecting == index;
        if (wasCollected) drv.collecting = -1;
        line.gone = false;
    }
    // The reader is told before the descriptor closes, so that it never polls a
    // descriptor that a later open may give to another file.
    if (wasCollected) readerCollectionChanged();
    deviceRelease(line.device);
    line.goneReported = false;
}

// Opens the line unless it is open; `opened` tells whether it was opened now. When it
// cannot be, `message` says why.
bool openLine(int index, bool* opened, char* message, size_t size, LineNotes& notes) {
    SerialLine& line = drv.lines[index];
    if (line.device.fd >= 0 && !isGone(index)) return true;
    *opened = true;
    // A device that went away during an earlier command is let go, to be found again.
    closeLine(index, false);
    if (!deviceOpen(line.device, index, line.settings.baudIndex, line.settings.parity, message,
                    size, notes))
        return false;
    line.goneReported = false;
    if (!exitHookSet) {
        exitHookSet = true;
        std::atexit(serialReleaseAll);
        registerRestoreCallback(serialRestoreForSignal);
    }
    return true;
}

// Lock held.
void flushLocked() {
    drv.ring.clear();
    drv.ahead.length = 0;
    readerRoomMadeLocked();
    SerialLine& line = drv.lines[drv.current];
    if (line.device.fd >= 0 && !line.gone && !deviceDiscardInput(line.device))
        markGoneLocked(drv.current);
}

// Lock held. The XON goes to the current port's device even when collection has
// stopped meanwhile, so that a partner we held is never left waiting.
void resumeLocked() {
    SerialLine& line = drv.lines[drv.current];
    if (drv.ring.resumeDue(line.settings)) {
        sendFlowChar(line, line.settings.xon, line.settings.parity);
    }
}

// The message for a line that has gone. A connection names the host's reason when
// there was one; one that we made and that ended with an error before anything at all
// arrived on it never reached its partner (a proxy or gateway may accept it and give
// up on the partner only later), and says so.
void describeEnd(const SerialDevice& device, int index, char* msg, size_t size) {
    const char* variable = deviceVariable(index);
    const int error = isNetLine(device) ? device.endError : 0;
    if (error == 0) {
        std::snprintf(msg, size, "\r\n?The line %s (%s) has hung up", device.path, variable);
    } else if (!device.anythingArrived && device.kind != LineKind::kListen) {
        std::snprintf(msg, size, "\r\n?The connection to %s (%s) could not be made: %s",
                      device.path, variable, std::strerror(error));
    } else {
        std::snprintf(msg, size, "\r\n?The line %s (%s) has hung up: %s", device.path, variable,
                      std::strerror(error));
    }
}

// True once line `index`, open, has gone away.
bool isGoneOpen(int index) {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.lines[index].device.fd >= 0 && drv.lines[index].gone;
}

// The one message for a device that went away: composed the first time it is asked
// for, and not again until the line is opened anew.
bool takeGoneNotice(int index, char* text, size_t size) {
    SerialLine& line = drv.lines[index];
    if (!isGoneOpen(index) || line.goneReported) return false;
    line.goneReported = true;
    describeEnd(line.device, index, text, size);
    return true;
}

// ---- Output held by the partner's XOFF ------------------------------------------

long long holdLimitMs(int seconds) { return (seconds != 0 ? seconds : 65536) * 1000LL; }

// Lock held. True while the partner holds the output of line `index`; a hold that has
// lasted its time-out ends here, and output goes on as if released.
bool holdInForceLocked(int index) {
    const SerialLine& line = drv.lines[index];
    if (!drv.ring.outputHeld() || !line.settings.flowControl || line.gone) return false;
    if (monotonicMs() - drv.hold.since < holdLimitMs(drv.hold.limitSeconds)) return true;
    drv.ring.releaseOutput();
    return false;
}

enum class HoldBack {
    kNotHeld,  // nothing holds the characters: they go now
    kTaken,    // they wait behind what is held
    kNoRoom,   // they must wait for the hold to end
};

// The characters of a send while the partner holds our output, or while output held
// before still waits to go: they are put behind it. Lock not held.
HoldBack holdBack(int index, const uint8_t* data, int count, int padCount, uint8_t padChar,
                  int limitSeconds) {
    std::lock_guard<std::mutex> g(drv.lock);
    OutputHold& h = drv.hold;
    h.limitSeconds = limitSeconds;
    const bool held = holdInForceLocked(index);
    if (!held && !h.waiting() && !h.sending) return HoldBack::kNotHeld;
    if ((h.waiting() || h.sending) && h.line != index) return HoldBack::kNoRoom;
    const uint8_t parity = drv.lines[index].settings.parity;
    if (!h.buffers[h.filling].append(data, count, padCount, padChar, parity))
        return HoldBack::kNoRoom;
    h.line = index;
    readerHoldChanged();
    return HoldBack::kTaken;
}

// Waits until the hold has ended and everything it held has gone (the old way of a
// send under XOFF, for characters that find no room behind the held ones). False when
// the program is asked to end meanwhile: nothing more is sent to a partner that asked
// us to hold, and the wait does not keep the program from ending.
bool waitForTheHoldToEnd(int index) {
    lineCompanion
        .showConsole();  // the hold can last long: what was written to the console is shown first
    auto over = [index] {
        const OutputHold& h = drv.hold;
        return !h.waiting() && !h.sending && !holdInForceLocked(index);
    };
    for (;;) {
        long long step = 1000;  // a second at a time, or to the end of the hold
        {
            std::unique_lock<std::mutex> g(drv.lock);
            if (over()) return true;
            if (lineCompanion.endRequested()) return false;
            if (!holdInForceLocked(index)) {
                // Only the sending of what was held is left: that takes the line's time,
                // not the hold's.
                readerHoldChanged();
                drv.heldChanged.wait_for(g, std::chrono::milliseconds(1000), over);
                continue;
            }
            step = std::clamp(drv.hold.since + holdLimitMs(drv.hold.limitSeconds) - monotonicMs(),
                              1LL, step);
        }
        waitAtMost(step, [&](long long ms) {
            std::unique_lock<std::mutex> g(drv.lock);
            if (ms < 0) {
                drv.heldChanged.wait(g, over);
            } else if (ms > 0) {
                drv.heldChanged.wait_for(g, std::chrono::milliseconds(ms), over);
            }
            return over() ? 1 : 0;
        });
    }
}

// Writes everything to the current port's device. False when the device fails or
// takes nothing for longer than the speed explains.
bool writeLine(int index, const uint8_t* data, size_t count) {
    switch (deviceWrite(drv.lines[index].device, data, count, stallLimitMs(index))) {
        case WriteResult::kWritten:
            return true;
        case WriteResult::kStalled:
            return false;
        case WriteResult::kFailed:
            break;
    }
    {
        std::lock_guard<std::mutex> g(drv.lock);
        drv.lines[index].gone = true;
        drv.heldChanged.notify_all();
    }
    return false;
}

// Asks the serial server behind the rfc2217 line `index` for `request` and checks its
// answers, reading the line meanwhile as the receive interrupt would (the reader
// thread may read it too; whoever reads takes the answers in); what they differ in
// goes to `notes`. A line that goes meanwhile is reported by its next use.
void askServer(int index, PortRequest request, LineNotes& notes) {
    SerialLine& line = drv.lines[index];
    int fd;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (line.device.fd < 0 || line.gone || !line.device.telnet.comPortAgreed()) return;
        fd = line.device.fd;
        netAsk(line.device, &request);
    }
    const long long end = monotonicMs() + kServerAnswerMs;
    for (;;) {
        short events;
        {
            std::lock_guard<std::mutex> g(drv.lock);
            if (line.gone) return;
            netFlushTelnet(line.device);
            if (netAnswered(line.device, request)) break;
            events = POLLIN | (line.device.telnet.outputLength() > 0 ? POLLOUT : 0);
        }
        const long long left = end - monotonicMs();
        if (left <= 0) break;
        // The reader thread may take the answer in first: look again every 100 ms.
        pollfd p{fd, events, 0};
        const int n = waitAtMost(std::min(left, 100LL),
                                 [&](long long ms) { return poll(&p, 1, static_cast<int>(ms)); });
        if (n > 0 && (p.revents & ~POLLOUT) != 0) {
            std::lock_guard<std::mutex> g(drv.lock);
            readIndexLocked(index, p.revents);
        }
    }
    std::lock_guard<std::mutex> g(drv.lock);
    netCheckAnswers(line.device, index, request, notes);
}

// What handling received characters asked for: an XOFF to send, a hold of our output
// begun or ended, a waiting reader to wake. Lock held.
void actOnStoredLocked(SerialLine& line, const ReceiveRing::Stored& s) {
    const LineSettings& rules = line.settings;
    if (s.sendXoff) sendFlowChar(line, rules.xoff, rules.parity);
    if (s.held && drv.ring.outputHeld()) drv.hold.since = monotonicMs();
    if (s.released) {
        drv.heldChanged.notify_all();
        if (drv.hold.waiting()) readerHoldChanged();
    }
    if (s.any) wakeWaiterLocked();
}

// Moves characters read ahead into the ring of the collected line until `limit` wait
// there. Lock held.
void moveAheadLocked(int limit) {
    ReadAhead& a = drv.ahead;
    if (a.length == 0 || drv.collecting < 0) return;
    const int n = std::min(a.length, limit - drv.ring.waiting());
    if (n <= 0) return;
    SerialLine& line = drv.lines[drv.collecting];
    actOnStoredLocked(line, drv.ring.store(a.bytes, n, line.settings));
    std::memmove(a.bytes, a.bytes + n, static_cast<size_t>(a.length - n));
    a.length -= n;
}

// What a reader read and left: into the ring, which is empty, as far as its XOFF mark;
// the rest waits read ahead (there is room: the read was no larger). Lock held.
void keepLeftLocked(SerialLine& line, const uint8_t* left, int n) {
    const int stored = std::min(n, kXoffThreshold - drv.ring.waiting());
    if (stored > 0) actOnStoredLocked(line, drv.ring.store(left, stored, line.settings));
    const int rest = n - std::max(stored, 0);
    std::memcpy(drv.ahead.bytes + drv.ahead.length, left + n - rest, static_cast<size_t>(rest));
    drv.ahead.length += rest;
}

// Takes the next character from the ring, releasing the partner first and, when
// `resumeAfter`, again after the take. What was read ahead follows it into the ring.
int takeChar(bool resumeAfter) {
    int c;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        resumeLocked();
        moveAheadLocked(kXoffThreshold);
        c = drv.ring.take();
        if (c >= 0) readerRoomMadeLocked();
        moveAheadLocked(kXoffThreshold);
        if (c >= 0 && resumeAfter) resumeLocked();
    }
    return c;
}

}  // namespace

int collectedFd() {
    if (drv.collecting < 0) return -1;
    const SerialLine& line = drv.lines[drv.collecting];
    return line.gone ? -1 : line.device.fd;
}

void readLineLocked(int fd, short revents) {
    if (collectedFd() != fd) return;  // collection changed meanwhile
    readIndexLocked(drv.collecting, revents);
}

void readIndexLocked(int index, short revents) {
    SerialLine& line = drv.lines[index];
    if (line.device.fd < 0 || line.gone) return;
    uint8_t chunk[kRxBufferSize];
    int want = static_cast<int>(sizeof chunk);
    if (index == drv.collecting) {
        // Never more than the ring has room for: what does not fit stays in the kernel
        // (which holds the partner once its buffer is full) instead of being lost. And
        // in as large pieces as keep the ring below the XOFF threshold, while it is
        // below: the partner is held when the reader falls behind, not because a read
        // took much at once.
        const int waiting = drv.ring.waiting();
        want = waiting < kXoffThreshold ? kXoffThreshold - waiting : kRxBufferSize - waiting;
        if (want <= 0) return;
        // What was read ahead came before what the kernel holds.
        if (drv.ahead.length > 0) {
            moveAheadLocked(waiting + want);
            return;
        }
    }
    const ReadResult r = deviceRead(line.device, chunk, want);
    if (r.status == ReadStatus::kData) {
        // What a line that is not being collected receives goes, as the start of
        // collection would discard it.
        if (index != drv.collecting || r.count == 0) return;
        actOnStoredLocked(line, drv.ring.store(chunk, r.count, line.settings));
    } else if (r.status == ReadStatus::kEnded || (revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // End of file, EIO, or a descriptor that is always "ready" with nothing to
        // read: the device has gone. It is not polled again, so nothing spins.
        markGoneLocked(index);
    }
}

bool HeldOutput::append(const uint8_t* data, int count, int padCount, uint8_t padChar,
                        uint8_t parity) {
    if (padCount + count > kSize - length) return false;
    for (int i = 0; i < padCount; ++i) bytes[length++] = withParity(padChar, parity);
    for (int i = 0; i < count; ++i) bytes[length++] = withParity(data[i], parity);
    return true;
}

long long heldOutputDueInMs() {
    const OutputHold& h = drv.hold;
    if (!h.waiting()) return -1;
    if (!holdInForceLocked(h.line)) return 0;
    return std::max(1LL, h.since + holdLimitMs(h.limitSeconds) - monotonicMs());
}

void sendHeldOutput() {
    OutputHold& h = drv.hold;
    for (;;) {
        HeldOutput* out;
        int index;
        {
            std::lock_guard<std::mutex> g(drv.lock);
            if (h.sending || heldOutputDueInMs() != 0) return;
            out = &h.buffers[h.filling];
            index = h.line;
            h.filling ^= 1;
            h.sending = true;
        }
        // The program's thread appends to the other buffer meanwhile and writes to the
        // line itself only once everything held has gone.
        SerialLine& line = drv.lines[index];
        const WriteResult r = deviceWrite(line.device, out->bytes, static_cast<size_t>(out->length),
                                          stallLimitMs(index));
        std::lock_guard<std::mutex> g(drv.lock);
        out->length = 0;
        h.sending = false;
        // A line that failed is reported by the program's next use of it.
        if (r == WriteResult::kFailed) markGoneLocked(index);
        drv.heldChanged.notify_all();
    }
}

void serialSetLine(int port, const LineSettings& settings, LineNotes& notes) {
    const int index = port == 2 ? 1 : 0;
    bool parityChanged;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        parityChanged = drv.lines[index].settings.parity != settings.parity;
        drv.lines[index].settings = settings;
        // Without flow control nothing holds what waits.
        if (drv.hold.waiting()) readerHoldChanged();
    }
    // A serial server's port takes the parity too (the program still makes it in bit 7).
    if (parityChanged && drv.lines[index].device.kind == LineKind::kRfc2217) {
        PortRequest request;
        request.parity = settings.parity;
        askServer(index, request, notes);
    }
}

uint8_t applyParity(uint8_t c) { return withParity(c, drv.lines[drv.current].settings.parity); }

namespace {

// A connection that ended between two commands, while nothing read it, is found by
// reading what it holds, which the opening that follows would discard anyway. True
// when line `index` is a connection that has ended.
bool findEndedConnection(int index) {
    SerialLine& line = drv.lines[index];
    std::lock_guard<std::mutex> g(drv.lock);
    if (!isNetLine(line.device) || line.device.fd < 0) return false;
    if (drv.collecting != index && !line.gone && !deviceDiscardInput(line.device))
        markGoneLocked(index);
    return line.gone;
}

// serialOpen, with the message of a line that cannot be opened in `message`.
bool startCollecting(char* message, size_t size, LineNotes& notes) {
    const int index = drv.current;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (drv.collecting == index && !drv.lines[index].gone) return true;
    }
    // A connection that ended is reported and made again now.
    char notice[kGoneNoticeSize];
    if (findEndedConnection(index) && takeGoneNotice(index, notice, sizeof notice))
        notes.add(notice);
    SerialLine& line = drv.lines[index];
    bool opened = false;
    if (!openLine(index, &opened, message, size, notes)) return false;
    const bool connecting = opened && isNetLine(line.device);
    readerStart();
    {
        std::lock_guard<std::mutex> g(drv.lock);
        drv.collecting = index;
        // A connection made just now holds only what the partner sent since: nothing
        // stale to discard, and its first packet is kept.
        if (connecting) {
            drv.ring.clear();
            drv.ahead.length = 0;
        } else {
            flushLocked();
        }
    }
    readerCollectionChanged();
    return true;
}

}  // namespace

bool serialOpenQuietly(char* message, size_t size, LineNotes& notes) {
    return startCollecting(message, size, notes);
}

bool serialConnectionEnded() { return findEndedConnection(drv.current); }

void serialClose() {
    {
        std::lock_guard<std::mutex> g(drv.lock);
        if (drv.collecting < 0) return;
        drv.collecting = -1;
    }
    readerCollectionChanged();
}

bool serialSendChar(uint8_t c, int holdLimitSeconds) {
    return serialSendBlock(&c, 1, holdLimitSeconds);
}

bool serialSendBlock(const uint8_t* data, int count, int holdLimitSeconds, int padCount,
                     uint8_t padChar) {
    const int index = drv.current;
    const SerialLine& line = drv.lines[index];
    if (line.device.fd < 0 || isGoneOpen(index)) return false;
    if (count < 0) count = 0;
    if (padCount < 0) padCount = 0;
    if (count + padCount == 0) return true;
    for (;;) {
        const HoldBack h = holdBack(index, data, count, padCount, padChar, holdLimitSeconds);
        if (h == HoldBack::kTaken) return true;
        if (h == HoldBack::kNotHeld) break;
        if (!waitForTheHoldToEnd(index)) return false;
    }

    const uint8_t parity = line.settings.parity;
    if (parity == kParityNone && padCount == 0) {
        return writeLine(index, data, static_cast<size_t>(count));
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
        if (!writeLine(index, staging, static_cast<size_t>(n))) return false;
        done += n;
    }
    return true;
}

int serialReadChar() { return takeChar(false); }

int serialTakeChar() { return takeChar(true); }

bool serialTakeRuns(SerialRunTaker take, void* context) {
    std::lock_guard<std::mutex> g(drv.lock);
    resumeLocked();
    bool took = false;  // characters left the ring
    bool done = false;  // `take` has what it wanted
    const uint8_t* run = nullptr;
    moveAheadLocked(kXoffThreshold);
    for (int n = drv.ring.run(&run); n > 0 && !done; n = drv.ring.run(&run)) {
        const int used = take(context, run, n, &done);
        drv.ring.consume(used);
        took = took || used > 0;
        if (used < n) break;
        moveAheadLocked(kXoffThreshold);
    }
    // Once for the whole step, not for every character: the partner is released as
    // soon as the ring has room, and a reader thread waiting for room is told.
    if (took) {
        resumeLocked();
        readerRoomMadeLocked();
    }
    return done;
}

bool serialReadRun(uint8_t* buffer, int want, SerialRunTaker take, void* context, bool* done) {
    *done = false;
    std::lock_guard<std::mutex> g(drv.lock);
    const int index = drv.collecting;
    // Characters that wait came first: they are taken before the kernel is read.
    if (index < 0 || want <= 0 || drv.ring.waiting() > 0 || drv.ahead.length > 0) return false;
    SerialLine& line = drv.lines[index];
    if (line.device.fd < 0 || line.gone) return false;
    // What `take` leaves fits the empty ring and the empty read-ahead together.
    want = std::min(want, kLongestRead);
    readerProgramReadsLocked();
    const ReadResult r = deviceRead(line.device, buffer, want);
    if (r.status == ReadStatus::kEnded) markGoneLocked(index);
    if (r.status != ReadStatus::kData || r.count == 0) return false;
    int kept = r.count;
    actOnStoredLocked(line, drv.ring.pass(buffer, &kept, line.settings));
    const int used = kept > 0 ? take(context, buffer, kept, done) : 0;
    if (used < kept) keepLeftLocked(line, buffer + used, kept - used);
    resumeLocked();
    // The kernel may have been given more since: read again until a read brings
    // nothing, and only then wait.
    return !*done;
}

void serialResumeFlow() {
    std::lock_guard<std::mutex> g(drv.lock);
    resumeLocked();
}

int serialWaiting() {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.ring.waiting() + drv.ahead.length;
}

void serialFlushInput() {
    std::lock_guard<std::mutex> g(drv.lock);
    flushLocked();
}

bool setBaudRate(LineNotes& notes) {
    const int index = drv.current;
    const SerialLine& line = drv.lines[index];
    if (line.device.fd < 0 || isGone(index) || !hasSpeed(line.settings.baudIndex)) return true;
    switch (line.device.kind) {
        case LineKind::kTty: {
            char why[kSpeedMessageSize];
            if (deviceSetSpeed(line.device, index, line.settings.baudIndex, why, sizeof why))
                return true;
            notes.add(why);
            return false;
        }
        case LineKind::kRfc2217: {
            PortRequest request;
            request.baudIndex = line.settings.baudIndex;
            askServer(index, request, notes);
            break;
        }
        case LineKind::kTcp:
        case LineKind::kListen:
            break;  // the speed is bookkeeping on a plain connection
    }
    return true;
}

void selectPort(int port) {
    const int index = port == 1 ? 0 : 1;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        drv.current = index;
        if (drv.collecting >= 0 && drv.collecting != index) {
            drv.collecting = -1;
            stopped = true;
        }
    }
    if (stopped) readerCollectionChanged();
    if (!drv.lines[index].controllerSetUp) initPortController();
}

void initPortController() { drv.lines[drv.current].controllerSetUp = true; }

BreakResult sendBreak() {
    const int index = drv.current;
    SerialLine& line = drv.lines[index];
    if (line.device.fd < 0) return BreakResult::kNotAvailable;
    if (isGoneOpen(index)) return BreakResult::kLineGone;
    if (line.device.kind == LineKind::kTty) {
        deviceBreak(line.device, rateOf(index), kBreakMs);
        return BreakResult::kSent;
    }
    bool serverBreaks;
    {
        std::lock_guard<std::mutex> g(drv.lock);
        serverBreaks = line.device.kind == LineKind::kRfc2217 && line.device.telnet.comPortAgreed();
    }
    if (!serverBreaks) return BreakResult::kNotAvailable;
    // The server holds its port in the break state between the two commands; what was
    // sent before reaches the port first, as the stream keeps its order.
    for (bool on : {true, false}) {
        {
            std::lock_guard<std::mutex> g(drv.lock);
            netAskBreak(line.device, on);
        }
        if (on) sleepMilliseconds(kBreakMs);
    }
    return BreakResult::kSent;
}

void serialLineName(char* text, size_t size) {
    std::snprintf(text, size, "%s (%s)", drv.lines[drv.current].device.path,
                  deviceVariable(drv.current));
}

int serialFd() { return drv.lines[drv.current].device.fd; }

bool serialLineGone() { return isGoneOpen(drv.current); }

bool serialGoneNotice(char* text, size_t size) { return takeGoneNotice(drv.current, text, size); }

bool serialOutputHeld() {
    std::lock_guard<std::mutex> g(drv.lock);
    return drv.ring.outputHeld();
}

bool serialSpeedIsReal() {
    const SerialLine& line = drv.lines[drv.current];
    if (line.device.fd < 0) return false;
    switch (line.device.kind) {
        case LineKind::kTty:
            return !line.device.pseudoTerminal;
        case LineKind::kRfc2217: {
            std::lock_guard<std::mutex> g(drv.lock);
            return line.device.telnet.comPortAgreed();
        }
        case LineKind::kTcp:
        case LineKind::kListen:
            break;
    }
    return false;
}

void serialReleaseAll() {
    readerStop();
    for (int i = 0; i < 2; ++i) closeLine(i, true);
    std::lock_guard<std::mutex> g(drv.lock);
    drv.collecting = -1;
    drv.ring.reset();
    drv.ahead.length = 0;
    // What a partner still held is not sent: the program ends before the hold did.
    for (HeldOutput& b : drv.hold.buffers) b.length = 0;
}

void serialRestoreForSignal() {
    for (const SerialLine& line : drv.lines) {
        const SerialDevice& d = line.device;
        if (d.fd >= 0 && d.saved.valid) restoreLineSettings(d.fd, d.saved);
        uucpLockReleaseForSignal(d.lock);
    }
}
