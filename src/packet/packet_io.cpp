#include "packet/packet_io.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/control_chars.h"
#include "line/serial_port.h"
#include "line/serial_speed.h"
#include "machine/line_notice.h"
#include "machine/line_wait.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/settings.h"

namespace {

constexpr char kUserIntervention[] = "User intervention";
constexpr int kMaxReceivedData = static_cast<int>(sizeof(PacketBuffer::data)) - 1;

// The outgoing packet runs from MARK in the header on into data; the two arrays sit
// side by side, so the packet is one run of bytes inside the record. A plain packet
// starts 4 bytes in front of the data, a long one 7.
static_assert(offsetof(PacketBuffer, data) ==
              offsetof(PacketBuffer, header) + sizeof(PacketBuffer::header));
constexpr int kPlainHeader = 4;
constexpr int kLongHeader = 7;
uint8_t* packetStart(PacketBuffer& packet, int headerLength) {
    return reinterpret_cast<uint8_t*>(&packet) + offsetof(PacketBuffer, data) - headerLength;
}

// The 1-character check of a long packet's header (LEN, SEQ, TYPE, LENX1, LENX2).
uint8_t headerCheck(const uint8_t* len) {
    uint8_t c[3];
    blockCheckOf(1, len, 5, c);
    return c[0];
}

// The number of check characters of block check `check`; another value counts as 1.
int checkLength(uint8_t check) { return check >= 1 && check <= 3 ? check : 1; }

long hundredthsOf(int hours, const TimeOfDay& t) {
    return ((hours * 60L + t.minutes) * 60 + t.seconds) * 100 + t.hundredths;
}

// The deadline of a timed wait on both clocks: the time of day, as the rule of the
// time-out has it, and the monotonic clock, so that a clock set back (at the end of
// summer time, say) cannot stretch an 8-second time-out into an hour.
struct Deadline {
    TimeOfDay at;
    long long monotonicEnd;
};

Deadline deadlineIn(int seconds) {
    return Deadline{deadlineAfter(timeOfDay(), seconds), monotonicMs() + seconds * 1000LL};
}

// Milliseconds left, 0 once either clock has reached the deadline.
long long msLeft(const Deadline& d) {
    long h = remainingHundredths(d.at, timeOfDay());
    long long m = d.monotonicEnd - monotonicMs();
    if (h <= 0 || m <= 0) return 0;
    return std::min(h * 10LL, m);
}

// Debug display: clears `row` and the row below, then shows the label and the text.
// A long packet shows as much as a plain line holds.
void showPacketLine(StatusField field, const char* label, const uint8_t* text, int n) {
    if (n > kLineBufferSize) n = kLineBufferSize;
    moveToField(field);
    clearToEndOfLine();
    conPrint("\r\n");
    clearToEndOfLine();
    moveToField(field);
    conPrint(label);
    printCountedText(text, n);
}

bool lineUnusable() { return serialFd() < 0 || lineHasGone(); }

// The program has been asked to end (SIGTERM, SIGHUP): no wait may hold it.
bool endRequested() { return hostTerminalTerminateRequested(); }

// A wait that failed: decide what the interruption keys mean. `check` is the block
// check of the read, which an error packet sent now goes with.
void endFailedWait(Transfer& t, uint8_t remembered, uint8_t check) {
    if (endRequested()) {
        // The program is to end: as after Control-C, every machine stops at once,
        // the server's loop included, which goes on after other failed reads.
        t.interruptKey = 'C';
        t.state = TransferState::kAbort;
        return;
    }
    if (lineUnusable()) {
        // Nothing more can come from this line: the command using it ends.
        t.state = TransferState::kAbort;
        return;
    }
    uint8_t key = t.interruptKey;
    if (key == 'C') {
        t.state = TransferState::kAbort;
    } else if (key == 'E') {
        sendErrorPacket(t, kUserIntervention, check);
        t.state = TransferState::kAbort;
    } else if (key != remembered) {
        showInterruptMessage(key);
    }
}

// True when packet `type` may wait with other answers: a Y or N packet of the plain
// format, without padding, while the link gathers answers.
bool gathers(const Transfer& t, uint8_t type, bool plain) {
    return t.link.gatherAnswers > 1 && plain && (type == 'Y' || type == 'N') &&
           t.params.sendPadCount == 0;
}

// Puts the packet `p` (`n` characters, end-of-line included) behind the answers that
// wait; they go once as many have gathered as the link allows, or no room is left for
// another.
bool gatherAnswer(Transfer& t, const uint8_t* p, int n) {
    PacketLink::Gathered& g = t.link.gathered;
    if (n > PacketLink::Gathered::kRoom - g.length && !sendGatheredAnswers(t)) return false;
    std::memcpy(g.bytes + g.length, p, static_cast<size_t>(n));
    g.length += n;
    ++g.count;
    const bool full = PacketLink::Gathered::kRoom - g.length < kMaxLenField + 3;
    return g.count >= t.link.gatherAnswers || full ? sendGatheredAnswers(t) : true;
}

// Reads what waits on the line straight into the line being collected, each read as
// much as the packet in progress needs, read after read until one brings nothing; true
// when a line is complete. Nothing is waited for: the caller waits once the kernel has
// nothing.
bool readIntoLine(LineCollector& collector, SerialRunTaker feed, void* context) {
    for (;;) {
        uint8_t* at = nullptr;
        const int want = collector.readRoom(&at);
        bool done = false;
        const bool filled = serialReadRun(at, want, feed, context, &done);
        if (done) return true;
        if (!filled) return false;
    }
}

// Collects one line into t.packet.lineBuffer; false when the wait failed or the
// user asked to abort. `check` is the block check of the read (for an error packet).
bool readPacketLine(Transfer& t, uint8_t check) {
    const uint8_t remembered = t.interruptKey;
    LineCollector collector(
        {t.params.recvSop, t.params.recvEol, currentPort->handshakeOn != 0,
         currentPort->handshakeChar, t.link.longPackets ? kLongLineSize : kLineBufferSize},
        t.packet.lineBuffer, &t.packet.lineLength);
    // The characters that already wait go to the collector in one step, as readCharTimed
    // would return them (bit 7 cleared on a parity line); readCharTimed waits for the
    // next one once the ring is empty.
    struct Feed {
        LineCollector* collector;
        uint8_t mask;
    } feed{&collector, static_cast<uint8_t>(currentPort->parity != kParityNone ? 0x7F : 0xFF)};
    auto feedCollector = [](void* context, const uint8_t* run, int n, bool* done) {
        Feed* f = static_cast<Feed*>(context);
        return f->collector->takeRun(run, n, f->mask, done);
    };
    for (;;) {
        if (serialTakeRuns(feedCollector, &feed)) break;
        if (readIntoLine(collector, feedCollector, &feed)) break;
        int c = readCharTimed(t);
        if (c < 0) {
            endFailedWait(t, remembered, check);
            return false;
        }
        if (collector.take(static_cast<uint8_t>(c))) break;
    }
    if (sessionFlags.debugMode) {
        showPacketLine(StatusField::kRpackLine, "Rpack:  ", t.packet.lineBuffer,
                       t.packet.lineLength);
    }
    uint8_t key = t.interruptKey;
    if (key != remembered) {
        if (key == 'E') {
            sendErrorPacket(t, kUserIntervention, check);
            t.state = TransferState::kAbort;
            return false;
        }
        if (key == 'C') {  // set by the console-break handler while the line came in
            t.state = TransferState::kAbort;
            return false;
        }
        showInterruptMessage(key);
    }
    return true;
}

// How long a partner's XOFF may hold the packet being sent: the user's receive
// time-out, or, under the extended exchange with the timer on, no longer than this
// side waits for an answer. The partner waits as long for the answer before it sends
// again, and gives up after a few such waits, so a hold that no XON ends (noise that
// made an XOFF) must end within one of them, not after all of them.
int holdLimitSeconds(const Transfer& t) {
    const int plain = t.params.recvTimeout;
    if (!t.link.holdsEndWithTheTimeout || !sessionFlags.timerOn || t.params.sendTimeout == 0)
        return plain;
    const int wait = t.params.sendTimeout + t.link.extraWaitSeconds;
    return plain == 0 ? wait : std::min(plain, wait);
}

}  // namespace

TimeOfDay deadlineAfter(const TimeOfDay& now, int seconds) {
    TimeOfDay d = now;
    d.seconds += seconds;
    d.minutes += d.seconds / 60;
    d.seconds %= 60;
    d.hours += d.minutes / 60;
    d.minutes %= 60;
    return d;
}

long remainingHundredths(const TimeOfDay& deadline, const TimeOfDay& now) {
    int hours = now.hours;
    if (hours == 0 && (deadline.hours == 23 || deadline.hours == 24)) hours = 24;
    return hundredthsOf(deadline.hours, deadline) - hundredthsOf(hours, now);
}

// ---- Sending ----

bool sendPacket(Transfer& t, uint8_t type, uint8_t blockCheck) {
    PacketBuffer& packet = t.packet;
    packet.lastSentType = type;
    // Inside a window the answers to earlier packets may already wait on the line.
    if (!t.link.keepInput) serialFlushInput();

    const int check = checkLength(blockCheck);
    const int n = packet.dataLength;
    // LEN must stay a printable character, and the packet inside the record. A packet
    // too big for that goes out long, but only under the CRC: a sum over thousands of
    // characters lets too much damage through.
    const bool plain = n + 2 + check <= kMaxLenField;
    if (!plain && !(t.link.longPackets && check == 3 && n + check <= kLongestPacket)) return false;

    uint8_t* p = packetStart(packet, plain ? kPlainHeader : kLongHeader);
    p[0] = t.params.sendSop;
    p[1] = tochar(plain ? n + 2 + check : 0);
    p[2] = tochar(packet.seq);
    p[3] = type;
    if (!plain) {
        p[4] = tochar((n + check) / 95);
        p[5] = tochar((n + check) % 95);
        p[6] = headerCheck(p + 1);
    }
    if (!t.record.nonAsciiWarned) {
        for (int i = 0; i < n; ++i) {
            if (packet.data[i] & 0x80) {
                showNonAsciiWarning();
                t.record.nonAsciiWarned = true;
                break;
            }
        }
    }
    // The check covers LEN through the last data character (HCHECK included).
    const int header = plain ? kPlainHeader : kLongHeader;
    int end = header + n;
    end += blockCheckOf(check, p + 1, header - 1 + n, p + end);
    if (sessionFlags.debugMode) showPacketLine(StatusField::kSpackLine, "Spack:  ", p, end);
    p[end] = t.params.sendEol;
    p[end + 1] = 0;
    // The line may still be taking a long packet when the wait for its answer begins.
    t.link.extraWaitSeconds =
        plain ? 0 : lineSeconds(t.params.sendPadCount + end + 1, t.link.realSpeedTenths);
    if (gathers(t, type, plain)) return gatherAnswer(t, p, end + 1);
    // What was gathered goes first: the packets leave in the order they were made.
    if (!sendGatheredAnswers(t)) return false;
    const bool sent = serialSendBlock(p, end + 1, holdLimitSeconds(t), t.params.sendPadCount,
                                      t.params.sendPadChar);
    if (!sent) tellLineGone();
    return sent;
}

bool sendGatheredAnswers(Transfer& t) {
    PacketLink::Gathered& g = t.link.gathered;
    if (g.length == 0) return true;
    const int length = g.length;
    g.length = 0;
    g.count = 0;
    const bool sent = serialSendBlock(g.bytes, length, holdLimitSeconds(t));
    if (!sent) tellLineGone();
    return sent;
}

void sendErrorPacket(Transfer& t, const char* text, uint8_t blockCheck) {
    const int check = checkLength(blockCheck);
    // The partner takes no packet longer than it asked for, and LEN has a ceiling.
    int room = std::min<int>(t.params.sendPacketSize, kMaxLenField) - 2 - check;
    int n = 0;
    while (n < room && text[n] != '\0') {
        t.packet.data[n] = static_cast<uint8_t>(text[n]);
        ++n;
    }
    t.packet.dataLength = static_cast<uint16_t>(n);
    sendPacket(t, 'E', static_cast<uint8_t>(check));
}

// ---- Waiting ----

int readCharTimed(Transfer& t) {
    const bool timed = sessionFlags.timerOn && t.params.sendTimeout != 0;
    // The deadline is read from the clocks only once the ring is found empty: a
    // character already waiting ends the call before any deadline could matter.
    Deadline deadline{};
    bool deadlineSet = false;
    const bool breakBefore = t.interruptKey == 'C';
    bool watchKeys = true;
    for (;;) {
        int c = serialTakeChar();
        if (c >= 0) {
            if (currentPort->parity != kParityNone) c &= 0x7F;
            return c;
        }
        if (lineUnusable() || endRequested()) return -1;
        if (timed && !deadlineSet) {
            deadline = deadlineIn(t.params.sendTimeout + t.link.extraWaitSeconds);
            deadlineSet = true;
        }
        if (watchKeys) {
            int key = pollKey();
            if (key == kKeyboardClosed) {
                // No key will come: wait for the line alone. The keyboard also
                // reports itself closed when the program is asked to end, which the
                // top of the loop looks at again.
                watchKeys = false;
                continue;
            } else if (key != kNoKey) {
                switch (key) {
                    case ascii::kReturn:
                        return -1;  // Return retries
                    case ascii::kCtrlX:
                        t.interruptKey = 'X';
                        break;
                    case ascii::kCtrlZ:
                        t.interruptKey = 'Z';
                        break;
                    case ascii::kCtrlE:
                        t.interruptKey = 'E';
                        break;
                    case ascii::kCtrlC:
                        t.interruptKey = 'C';
                        return -1;
                    default:
                        break;
                }
                continue;  // the line is looked at again before any wait
            }
        }
        // The console-break handler records Control-C asynchronously.
        if (!breakBefore && t.interruptKey == 'C') return -1;
        long long wait = -1;
        if (timed) {
            wait = msLeft(deadline);
            if (wait <= 0) return -1;
        }
        // Answers that wait for more packets go before the wait: the partner may be
        // waiting for them.
        if (!sendGatheredAnswers(t)) return -1;
        waitForLineOrKey(static_cast<int>(wait), watchKeys);
    }
}

long realLineSpeedTenths() { return serialSpeedIsReal() ? speedTenths(currentPort->baudIndex) : 0; }

int lineSeconds(long characters, long speedTenths) {
    if (speedTenths <= 0 || characters <= 0) return 0;
    const long tenthBits = characters * 10 * 10;  // ten bits a character, in tenths
    return static_cast<int>((tenthBits + speedTenths - 1) / speedTenths);
}

void delaySeconds(int n) {
    if (n <= 0) return;
    conFlush();  // the console is shown before the program sleeps
    Deadline deadline = deadlineIn(n);
    for (long long wait = msLeft(deadline); wait > 0; wait = msLeft(deadline)) {
        sleepMilliseconds(wait);
    }
}

// ---- Receiving ----

LineCollector::LineCollector(const Rules& rules, uint8_t* line, int* length)
    : rules_(rules), line_(line), length_(length) {
    *length_ = 0;
}

void LineCollector::startLine(uint8_t c) {
    line_[0] = c;
    *length_ = 1;
    phase_ = Phase::kCollecting;
}

bool LineCollector::take(uint8_t c) {
    switch (phase_) {
        case Phase::kSeekingStart:
            if (c == rules_.sop) startLine(c);
            return false;
        case Phase::kCollecting:
            if (c == rules_.sop) {
                startLine(c);
                return false;
            }
            line_[(*length_)++] = c;
            if (c == rules_.eol) {
                if (*length_ <= 5) {  // too short to be a packet: wait for the next one
                    *length_ = 0;
                    phase_ = Phase::kSeekingStart;
                    return false;
                }
                phase_ = rules_.handshakeOn ? Phase::kAwaitingHandshake : Phase::kSeekingStart;
                return !rules_.handshakeOn;
            }
            // A full line without its end: start over with this character, which
            // carries no start-of-packet, so the line cannot become a packet.
            if (*length_ >= rules_.maxLine) startLine(c);
            return false;
        case Phase::kAwaitingHandshake:
            if (c == rules_.handshakeChar) {
                phase_ = Phase::kSeekingStart;
                return true;
            }
            if (c == rules_.sop) startLine(c);
            return false;
    }
    return false;
}

namespace {

// The place of the first `a` or `b` in run[from, end), or `end`.
int firstOfTwo(const uint8_t* run, int from, int end, uint8_t a, uint8_t b) {
    const size_t n = static_cast<size_t>(end - from);
    const void* atB = std::memchr(run + from, b, n);
    const int limit = atB ? static_cast<int>(static_cast<const uint8_t*>(atB) - run) : end;
    const void* atA = std::memchr(run + from, a, static_cast<size_t>(limit - from));
    return atA ? static_cast<int>(static_cast<const uint8_t*>(atA) - run) : limit;
}

}  // namespace

int LineCollector::takeRun(const uint8_t* run, int n, uint8_t mask, bool* complete) {
    *complete = false;
    int i = 0;
    while (i < n) {
        if (phase_ == Phase::kCollecting && mask == 0xFF) {
            // The characters before the next start-of-packet or end-of-line go into
            // the line in one copy, stopping short of the one that would fill it,
            // which take() then handles with the rest.
            const int room = rules_.maxLine - *length_ - 1;
            const int end = i + std::min(n - i, std::max(room, 0));
            const int j = firstOfTwo(run, i, end, rules_.sop, rules_.eol);
            // The run may lie in the line itself, at or after where it goes (where a
            // read straight into the line put it: nothing to move).
            if (line_ + *length_ != run + i)
                std::memmove(line_ + *length_, run + i, static_cast<size_t>(j - i));
            *length_ += j - i;
            i = j;
            if (i == n) break;
        }
        if (take(static_cast<uint8_t>(run[i++] & mask))) {
            *complete = true;
            break;
        }
    }
    return i;
}

int LineCollector::readRoom(uint8_t** at) const {
    *at = line_ + *length_;
    const int room = rules_.maxLine - *length_;
    if (phase_ != Phase::kCollecting || *length_ < 2) return room;
    // SOP, LEN, the LEN characters that follow it, the end-of-line; a long packet:
    // SOP, LEN, SEQ, TYPE, LENX1, LENX2, HCHECK, the LENX characters, the end-of-line.
    int whole = unchar(line_[1]) + 3;
    if (unchar(line_[1]) == 0) {
        if (*length_ < 6) return room;
        whole = unchar(line_[4]) * 95 + unchar(line_[5]) + 8;
    }
    const int need = whole - *length_;
    return need > 0 && need < room ? need : room;
}

ParseResult parsePacketLine(const uint8_t* line, int length, const ParseRules& rules,
                            uint8_t* blockCheck, PacketBuffer* out, uint8_t* type) {
    int pos = 0;
    // The next field character; false at the end-of-line (or past the line).
    auto next = [&](uint8_t* c) {
        if (pos >= length || line[pos] == rules.eol) return false;
        *c = line[pos++];
        return true;
    };
    uint8_t c;
    do {
        if (!next(&c)) return ParseResult::kDamaged;
    } while (c != rules.sop);

    const int lenAt = pos;
    uint8_t len, seq, t;
    if (!next(&len) || !next(&seq) || !next(&t)) return ParseResult::kDamaged;
    out->seq = static_cast<uint16_t>(unchar(seq));
    if (!rules.localEcho && t == rules.lastSentType) return ParseResult::kOwnEcho;
    *type = t;

    int k = 0;
    int dataLength = 0;
    int counted = 3;  // characters from LEN on in front of the data
    if (unchar(len) == 0 && rules.longPackets) {
        // A long packet: LENX1, LENX2 and the header's own check follow the type.
        uint8_t x1, x2, h;
        if (!next(&x1) || !next(&x2) || !next(&h)) return ParseResult::kDamaged;
        if (h != headerCheck(line + lenAt)) return ParseResult::kDamaged;
        k = t == 'S' ? 1 : *blockCheck;
        dataLength = unchar(x1) * 95 + unchar(x2) - k;
        counted = 6;
    } else {
        const int n = unchar(len) - 2;
        k = t == 'S' ? 1 : t == 'N' ? n : *blockCheck;
        dataLength = n - k;
    }
    if (k < 1 || k > 3) return ParseResult::kDamaged;
    *blockCheck = static_cast<uint8_t>(k);

    if (dataLength < 0 || dataLength > kMaxReceivedData) return ParseResult::kDamaged;
    out->dataLength = static_cast<uint16_t>(dataLength);
    // The data field in one piece: it must lie inside the line and hold no end-of-line.
    if (dataLength > length - pos ||
        std::memchr(line + pos, rules.eol, static_cast<size_t>(dataLength)) != nullptr)
        return ParseResult::kDamaged;
    std::memcpy(out->data, line + pos, static_cast<size_t>(dataLength));
    pos += dataLength;
    out->data[dataLength] = 0;

    uint8_t expected[3];
    blockCheckOf(k, line + lenAt, counted + dataLength, expected);
    for (int i = 0; i < k; ++i) {
        if (!next(&c) || c != expected[i]) return ParseResult::kDamaged;
    }
    return ParseResult::kPacket;
}

uint8_t receivePacket(Transfer& t, uint8_t check) {
    PacketBuffer& packet = t.packet;
    for (;;) {
        t.lastReadFailure = ReadFailure::kNoPacket;
        if (!readPacketLine(t, check)) return 0;
        uint8_t type = 0;
        uint8_t verifiedWith = check;
        ParseResult r =
            parsePacketLine(packet.lineBuffer, packet.lineLength,
                            {t.params.recvSop, t.params.recvEol, currentPort->localEcho != 0,
                             packet.lastSentType, t.link.longPackets},
                            &verifiedWith, &packet, &type);
        if (r == ParseResult::kOwnEcho) continue;  // our own packet echoed back
        if (r != ParseResult::kPacket) {
            t.lastReadFailure = ReadFailure::kDamaged;
            return 0;
        }
        t.lastReadFailure = ReadFailure::kNone;
        packet.check = verifiedWith;
        return type;
    }
}
