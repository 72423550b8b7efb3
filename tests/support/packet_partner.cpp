/*
 * Plays the other side of a packet file transfer over a pseudo-terminal, and can disturb the line
 * on purpose. Data is encoded with prefixes, framed with a length, sequence number and block
 * check, and written to the master; on the way back PacketLine cuts lines out of the byte stream,
 * checks them and yields packets. partnerSend and partnerReceive run whole transfers on top of it,
 * starting with block check 1 and changing to the agreed type after the send-init exchange.
 * LineRelay instead joins two descriptors in a thread of its own and drops, changes, repeats or
 * delays what passes.
 */
#include "support/packet_partner.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace partner {

namespace {

// Encoded data never holds these two bytes, because element quotes every control character.
// readLine relies on that to find where a packet begins and ends.
constexpr char kMark = 1;
constexpr char kEol = 13;

// A steady clock, so that a change of the system's time neither shortens nor stretches a deadline.
long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Opens a pair and leaves both ends to the caller, which has to close them. The slave stays open
// here too, so the master sees no hang-up while the program under test has not opened the path or
// has closed it again.
void openPty(int& master, int& slave, std::string& path) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pty");
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("no pty slave");
    termios t;
    tcgetattr(slave, &t);
    // Without raw mode the terminal would echo packets back to the partner and turn the closing CR
    // into a newline.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The reads and writes on the master must not block; the waiting is done in poll, which can
    // keep to a time limit.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

// Writes everything or returns false after an error or the time-out; part of the bytes may have
// gone out by then. A full buffer is waited for with poll, and the time-out covers the whole call,
// not each write.
bool writeAll(int fd, std::string_view bytes, int timeoutMs = 2000) {
    const long long end = nowMs() + timeoutMs;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        const long long left = end - nowMs();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    return true;
}

}  // namespace

// Works through each byte from its low bit up, starting from 0, with no final inversion.
uint16_t crc16(std::string_view bytes) {
    uint16_t crc = 0;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

// Computes the check over the counted part, from the length through the data; mark and end-of-line
// stay out. The bytes are summed unsigned, so characters above 127 add their full value.
std::string blockCheck(std::string_view counted, int type) {
    unsigned sum = 0;
    for (unsigned char c : counted) sum += c;
    std::string out;
    if (type == 1) {
        const unsigned s = sum & 0xFF;
        // Folds the two top bits of the low byte back in, so they count as well: for a sum of 197,
        // 197 >> 6 is 3, and 200 & 63 gives 8.
        out += toChar(static_cast<int>((s + (s >> 6)) & 63));
    } else if (type == 2) {
        // Twelve bits of the sum in two characters, high part first: 300 gives 4 and 44.
        out += toChar(static_cast<int>((sum >> 6) & 63));
        out += toChar(static_cast<int>(sum & 63));
    } else {
        const uint16_t c = crc16(counted);
        // Sixteen bits split as 4, 6 and 6, so three characters carry the whole CRC.
        out += toChar((c >> 12) & 15);
        out += toChar((c >> 6) & 63);
        out += toChar(c & 63);
    }
    return out;
}

std::string buildPacket(char type, int seq, std::string_view data, int checkType) {
    std::string counted;
    // The length counts what follows it up to the end of the check: sequence, type, data and check
    // characters. Five data characters with check type 1 give 8. The data must already be encoded,
    // as nothing is quoted here.
    counted += toChar(static_cast<int>(data.size()) + 2 + checkType);
    counted += toChar(seq % 64);
    counted += type;
    counted += data;
    std::string packet(1, kMark);
    packet += counted;
    packet += blockCheck(counted, checkType);
    packet += kEol;
    return packet;
}

namespace {

// Encodes one character without regard to repeats. With '#' and '&' as prefixes the byte 0x8D
// becomes "&#M": the top bit turns into '&', and the remaining 13 into '#' and 13 ^ 64 = 77, 'M'.
std::string element(unsigned char c, const Prefixes& p) {
    std::string out;
    if (p.eightBit && (c & 0x80)) {
        out += p.eightBit;
        c &= 0x7F;
    }
    // Still set only when there is no eight-bit prefix; the top bit then travels in the character
    // itself.
    const unsigned char high = c & 0x80;
    const unsigned char x = c & 0x7F;
    if (x < 32 || x == 127) {
        out += p.control;
        out += static_cast<char>((x ^ 64) | high);
    } else if (x == static_cast<unsigned char>(p.control) ||
               (p.eightBit && x == static_cast<unsigned char>(p.eightBit)) ||
               (p.repeat && x == static_cast<unsigned char>(p.repeat))) {
        // A prefix character occurring as data is quoted but not changed, so '#' goes out as "##"
        // and decode can tell it from a control character.
        out += p.control;
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(c);
    }
    return out;
}

// The next element of `bytes` from `pos`: a run when repeat prefixing is on and
// three or more equal characters follow. Sets `used` to the characters it covers.
std::string nextElement(std::string_view bytes, size_t pos, const Prefixes& p, size_t& used) {
    size_t run = 1;
    if (p.repeat)
        while (pos + run < bytes.size() && run < 94 && bytes[pos + run] == bytes[pos]) ++run;
    const std::string one = element(static_cast<unsigned char>(bytes[pos]), p);
    // A run costs the prefix and a count on top of the character, so a pair is shorter written
    // out. Counts stop at 94: a hundred equal characters become a run of 94 and one of 6.
    if (run >= 3) {
        used = run;
        return std::string(1, p.repeat) + toChar(static_cast<int>(run)) + one;
    }
    used = 1;
    return one;
}

}  // namespace

std::string encode(std::string_view bytes, const Prefixes& p) {
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t used = 0;
        out += nextElement(bytes, pos, p, used);
        pos += used;
    }
    return out;
}

// Cuts the encoded text between elements only, so that a prefix is never parted from what it
// belongs to. Each piece can then be decoded by itself. Empty input gives no pieces.
std::vector<std::string> encodeInPieces(std::string_view bytes, const Prefixes& p, int budget) {
    std::vector<std::string> pieces;
    std::string piece;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t used = 0;
        const std::string e = nextElement(bytes, pos, p, used);
        if (piece.size() + e.size() > static_cast<size_t>(budget)) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += e;
        pos += used;
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// Undoes encode, taking the prefixes in the order nextElement writes them: repeat, eight-bit,
// control.
std::string decode(std::string_view f, const Prefixes& p) {
    std::string out;
    size_t i = 0;
    auto next = [&]() -> unsigned char {
        // Data that breaks off after a prefix reads as 0 here, so the lookups below never run past
        // the end.
        return i < f.size() ? static_cast<unsigned char>(f[i++]) : 0;
    };
    while (i < f.size()) {
        unsigned char c = next();
        int count = 1;
        if (p.repeat && c == static_cast<unsigned char>(p.repeat)) {
            count = unChar(static_cast<char>(next()));
            c = next();
        }
        unsigned char high = 0;
        if (p.eightBit && c == static_cast<unsigned char>(p.eightBit)) {
            high = 0x80;
            c = next();
        }
        if (c == static_cast<unsigned char>(p.control)) {
            c = next();
            const unsigned char x = c & 0x7F;
            const bool prefix = x == static_cast<unsigned char>(p.control) ||
                                (p.eightBit && x == static_cast<unsigned char>(p.eightBit)) ||
                                (p.repeat && x == static_cast<unsigned char>(p.repeat));
            // A quoted prefix character stands for itself; any other quoted one gets bit 64
            // flipped back, 'M' to 13, and keeps a top bit that was sent in it.
            if (!prefix) c = static_cast<unsigned char>((x ^ 64) | (c & 0x80));
        }
        c |= high;
        if (count < 1) count = 1;
        out.append(static_cast<size_t>(count), static_cast<char>(c));
    }
    return out;
}

std::string buildInitData(const InitFields& f) {
    std::string d;
    d += toChar(f.maxLength);
    d += toChar(f.timeout);
    d += toChar(f.padCount);
    // Flipping bit 64 makes a control character printable: 0 goes out as '@'. parseInitData flips
    // it back.
    d += static_cast<char>(f.padChar ^ 64);
    d += toChar(f.eol);
    d += f.controlQuote;
    d += f.eightBit;
    d += f.checkType;
    d += f.repeat;
    return d;
}

InitFields parseInitData(std::string_view d) {
    InitFields f;
    // The other side may leave off fields at the end. These three then mean no eight-bit
    // prefixing, a one-character check and no repeats, whatever InitFields starts with.
    f.eightBit = 'N';
    f.checkType = '1';
    f.repeat = ' ';
    if (d.size() > 0) f.maxLength = unChar(d[0]);
    if (d.size() > 1) f.timeout = unChar(d[1]);
    if (d.size() > 2) f.padCount = unChar(d[2]);
    if (d.size() > 3) f.padChar = d[3] ^ 64;
    if (d.size() > 4) f.eol = unChar(d[4]);
    if (d.size() > 5) f.controlQuote = d[5];
    if (d.size() > 6) f.eightBit = d[6];
    if (d.size() > 7) f.checkType = d[7];
    if (d.size() > 8) f.repeat = d[8];
    return f;
}

// ---------------------------------------------------------------------------
// PacketLine

PacketLine::PacketLine() { openPty(master_, slave_, slavePath_); }

PacketLine::~PacketLine() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

bool PacketLine::send(char type, int seq, std::string_view data) {
    return sendRaw(buildPacket(type, seq, data, checkType_));
}

bool PacketLine::sendRaw(std::string_view bytes) { return writeAll(master_, bytes); }

// Collects for the full time, beginning with bytes that readLine had read but not used. It does
// not return early when data comes, only when the read fails or finds the end.
std::string PacketLine::readFor(int ms) {
    const long long end = nowMs() + ms;
    std::string out = pending_;
    pending_.clear();
    for (;;) {
        const long long left = end - nowMs();
        if (left <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

void PacketLine::drain() {
    pending_.clear();
    readFor(0);
    char buf[4096];
    // The master does not block, so this ends as soon as nothing more is waiting.
    while (::read(master_, buf, sizeof buf) > 0) {
    }
}

// Takes one line from pending_, reading more as needed. Bytes after the line stay there for the
// next call, and so does an unfinished line when the time runs out.
bool PacketLine::readLine(std::string& line, int timeoutMs) {
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        // A line runs from the last mark before an end-of-line to that end-of-line.
        const size_t eol = pending_.find(kEol);
        if (eol != std::string::npos) {
            // The last mark counts because a packet may have been cut short: in "MARK ab MARK cde
            // EOL" the first part is thrown away and the second returned.
            const size_t mark = pending_.rfind(kMark, eol);
            if (mark != std::string::npos) {
                line = pending_.substr(mark, eol - mark + 1);
                pending_.erase(0, eol + 1);
                return true;
            }
            pending_.erase(0, eol + 1);
            continue;
        }
        const long long left = end - nowMs();
        if (left <= 0) return false;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            pending_.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
}

bool PacketLine::parseLine(const std::string& line, Packet& p) {
    // line: MARK LEN SEQ TYPE data check EOL
    if (line.size() < 6) return false;
    const int len = unChar(line[1]);
    const char type = line[3];
    int check = checkType_;
    // A send-init is checked with type 1 even in the middle of a transfer, since it may be a
    // repeat from a side that does not yet know the agreed type.
    if (type == 'S') check = 1;
    // A NAK has no data, so its length alone tells the check type: 3 means one character, 5 means
    // three.
    if (type == 'N') check = len - 2;
    if (check < 1 || check > 3) return false;
    const int dataLength = len - 2 - check;
    // The length came over the line and may be damaged. It has to fit in front of the end-of-line
    // before the substr calls below use it.
    if (dataLength < 0 || static_cast<size_t>(2 + len) > line.size() - 1) return false;
    const std::string counted = line.substr(1, static_cast<size_t>(3 + dataLength));
    if (line.substr(static_cast<size_t>(4 + dataLength), static_cast<size_t>(check)) !=
        blockCheck(counted, check))
        return false;
    p.type = type;
    p.seq = unChar(line[2]);
    p.data = line.substr(4, static_cast<size_t>(dataLength));
    return true;
}

// Returns the next packet, sound or not, or nothing after the time-out. For a damaged one *damaged
// is set, and type and sequence are given as they stood on the line, without data. The pointer
// must not be null.
std::optional<Packet> PacketLine::receiveAny(int timeoutMs, bool* damaged) {
    const long long end = nowMs() + timeoutMs;
    std::string line;
    *damaged = false;
    for (;;) {
        const long long left = end - nowMs();
        if (left < 0 || !readLine(line, static_cast<int>(left))) return std::nullopt;
        // Six bytes is the least a packet can have: mark, length, sequence, type, one check
        // character and end-of-line.
        if (line.size() <= 5) continue;
        Packet p;
        if (parseLine(line, p)) return p;
        ++damaged_;
        *damaged = true;
        p.type = line.size() > 3 ? line[3] : 0;
        p.seq = line.size() > 2 ? unChar(line[2]) : 0;
        return p;
    }
}

// Passes over damaged packets, which receiveAny still counts. They do not extend the wait, as the
// end is fixed at the start.
std::optional<Packet> PacketLine::receive(int timeoutMs) {
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        bool damaged = false;
        const long long left = end - nowMs();
        auto p = receiveAny(static_cast<int>(left < 0 ? 0 : left), &damaged);
        if (!p) return std::nullopt;
        if (!damaged) return p;
    }
}

// ---------------------------------------------------------------------------
// The complete partner

InitFields fieldsOf(const PartnerConfig& c) {
    InitFields f;
    f.maxLength = c.maxLength;
    f.timeout = c.askTimeout;
    f.eightBit = c.eightBit;
    f.checkType = c.checkType;
    f.repeat = c.repeat;
    return f;
}

Agreement agree(const PartnerConfig& mine, const InitFields& theirs) {
    Agreement a;
    // Both sides must name the same type, or the one-character check is used: '3' against '3'
    // gives 3, '3' against '2' gives 1.
    a.checkType = (theirs.checkType == mine.checkType) ? mine.checkType - '0' : 1;
    auto isPrefix = [](char q) { return (q >= 0x21 && q <= 0x3E) || (q >= 0x60 && q <= 0x7E); };
    char eight = 0;
    // One side has to name a character and the other agree with 'Y' or the same character. Two
    // 'Y's name none, so eight stays 0 and there is no eight-bit prefixing.
    if (mine.eightBit == 'Y' && isPrefix(theirs.eightBit)) eight = theirs.eightBit;
    if (isPrefix(mine.eightBit) && (theirs.eightBit == 'Y' || theirs.eightBit == mine.eightBit))
        eight = mine.eightBit;
    a.prefixes.eightBit = eight;
    a.prefixes.repeat = (mine.repeat == '~' && theirs.repeat == '~') ? '~' : 0;
    a.prefixes.control = '#';
    // A length outside 10 to 94 is not followed; the partner then uses 94.
    a.sendLength = theirs.maxLength > 94 || theirs.maxLength < 10 ? 94 : theirs.maxLength;
    return a;
}

namespace {

// The state of one sending run. It refers to the line, configuration and result of partnerSend, so
// it must not outlive that call. The two counters number packets over the whole transfer, repeats
// included, and the fault lists refer to those numbers.
struct Sender {
    PacketLine& line;
    const PartnerConfig& c;
    long long deadline;
    PartnerResult& result;
    int seq = 0;
    int sent = 0;      // packets sent (or dropped) so far
    int received = 0;  // sound packets received so far

    enum Outcome { kAcked, kFailed };

    void transmit(char type, std::string_view data) {
        const int n = sent++;
        // The packet is numbered even when it is not sent, so exchange waits out retryMs as it
        // would after a real loss, and the repeat gets the next number.
        if (c.faults.dropSent.count(n)) return;
        std::string wire = buildPacket(type, seq, data, line.checkType());
        // The byte before the end-of-line is the last check character. Changing it spoils the
        // check but leaves the line's framing whole.
        if (c.faults.damageSent.count(n)) wire[wire.size() - 2] ^= 0x01;
        line.sendRaw(wire);
    }

    // Sends until the packet is acknowledged; the acknowledgment is left in `ack`.
    Outcome exchange(char type, std::string_view data, Packet& ack) {
        for (int tries = 0; tries < c.maxTries; ++tries) {
            if (nowMs() > deadline) {
                result.error = "partner: out of time";
                return kFailed;
            }
            if (tries) ++result.retries;
            transmit(type, data);
            const long long until = nowMs() + c.retryMs;
            for (;;) {
                const long long left = until - nowMs();
                if (left <= 0) break;
                auto p = line.receive(static_cast<int>(left));
                if (!p) break;
                if (c.faults.loseReceived.count(received++)) continue;  // never arrived
                if (p->type == 'E') {
                    result.error = p->data;
                    return kFailed;
                }
                // A NAK for the next packet acknowledges this one, except a send-init,
                // whose acknowledgment must carry the other side's parameters (unless
                // the partner follows the letter; the NAK then carries none).
                const bool nakForNext = p->type == 'N' && p->seq == (seq + 1) % 64;
                if ((p->type == 'Y' && p->seq == seq) ||
                    (nakForNext && (type != 'S' || c.letter))) {
                    ack = *p;
                    // A NAK's data is no answer. For a send-init, parseInitData then gets an empty
                    // string and falls back to its plainest settings.
                    if (nakForNext) ack.data.clear();
                    seq = (seq + 1) % 64;
                    result.trace += type;
                    return kAcked;
                }
                // Leaves the wait but not the tries, so the packet goes out again without waiting
                // for the rest of retryMs.
                if (p->type == 'N' || (c.letter && p->type == 'Y')) break;  // send again now
                if (p->type != 'Y') {
                    result.error = std::string("partner: unexpected packet ") + p->type;
                    return kFailed;
                }
                // An acknowledgment of an earlier packet: keep waiting.
            }
        }
        if (result.error.empty()) result.error = "partner: no acknowledgment";
        return kFailed;
    }
};

}  // namespace

// Sends the files in the order S, then F, D and Z for each file, then B. The first exchange that
// fails ends it with the error in the result. With one file in one data packet the trace reads
// SFDZB.
PartnerResult partnerSend(PacketLine& line, const std::vector<FileToSend>& files,
                          const PartnerConfig& c, int overallTimeoutMs) {
    PartnerResult result;
    Sender s{line, c, nowMs() + overallTimeoutMs, result};
    // The line may still have the type of an earlier transfer, and the send-init goes out before
    // anything is agreed.
    line.setCheckType(1);
    Packet ack;
    if (s.exchange('S', buildInitData(fieldsOf(c)), ack) != Sender::kAcked) return result;
    const Agreement a = agree(c, parseInitData(ack.data));
    result.agreedCheck = a.checkType;
    line.setCheckType(a.checkType);
    // What remains for data after sequence, type and check: a length of 94 with check type 1
    // leaves 91, which buildPacket counts up to 94 again.
    int budget = a.sendLength - 2 - a.checkType;
    bool stopBatch = false;
    for (const FileToSend& f : files) {
        if (stopBatch) break;
        if (s.exchange('F', encode(f.name, a.prefixes), ack) != Sender::kAcked) return result;
        bool discard = false;
        for (const std::string& piece : encodeInPieces(f.data, a.prefixes, budget)) {
            if (s.exchange('D', piece, ack) != Sender::kAcked) return result;
            const std::string answer = decode(ack.data, a.prefixes);
            // The receiver can break off in the data of an acknowledgment: X ends this file, Z
            // this file and the batch. Either way the file is closed with a "D", and after Z the
            // batch still ends with its B packet.
            if (answer == "X" || answer == "Z") {
                discard = true;
                stopBatch = answer == "Z";
                break;
            }
        }
        if (s.exchange('Z', discard ? "D" : "", ack) != Sender::kAcked) return result;
    }
    if (s.exchange('B', "", ack) != Sender::kAcked) return result;
    result.completed = true;
    return result;
}

// Receives until B or an error. Each packet must bear the expected number; one with another number
// is answered but not stored, so a repeat cannot put its data into a file twice.
PartnerResult partnerReceive(PacketLine& line, const PartnerConfig& c, int overallTimeoutMs) {
    PartnerResult result;
    const long long deadline = nowMs() + overallTimeoutMs;
    line.setCheckType(1);
    std::optional<Packet> p;
    int tries = 0;
    // The send-init.
    for (;;) {
        if (nowMs() > deadline || tries > c.maxTries) {
            result.error = "partner: no send-init";
            return result;
        }
        p = line.receive(c.retryMs);
        if (p && p->type == 'S') break;
        if (p && p->type == 'E') {
            result.error = p->data;
            return result;
        }
        ++tries;
        // Asks for the send-init again after a time-out or a packet of another type.
        line.send('N', 0, "");
    }
    const InitFields theirs = parseInitData(p->data);
    const Agreement a = agree(c, theirs);
    result.agreedCheck = a.checkType;
    result.trace += 'S';
    const std::string myInit = buildInitData(fieldsOf(c));
    const int initSeq = p->seq;
    line.send('Y', initSeq, myInit);
    // Only after the answer has gone out with check 1: the sender learns the agreed type from that
    // answer and could not check it otherwise.
    line.setCheckType(a.checkType);
    int expected = (initSeq + 1) % 64;
    ReceivedFile* current = nullptr;
    std::string lastAck;  // the data of the last acknowledgment, sent again for a duplicate
    tries = 0;
    for (;;) {
        if (nowMs() > deadline) {
            result.error = "partner: out of time";
            return result;
        }
        if (tries > c.maxTries) {
            result.error = "partner: too many tries";
            return result;
        }
        bool damaged = false;
        p = line.receiveAny(c.retryMs, &damaged);
        if (!p || damaged) {
            ++tries;
            ++result.retries;
            line.send('N', expected, "");
            continue;
        }
        // Adding 63 steps back by one without going negative: from 0 to 63.
        const int previous = (expected + 63) % 64;
        if (p->seq != expected) {
            if (p->seq == previous) {
                ++result.retries;
                if (p->type == 'S') {
                    // A repeated send-init means that the sender has not seen the answer, so the
                    // answer goes out once more with check 1 and the line then returns to the
                    // agreed type.
                    line.setCheckType(1);
                    line.send('Y', p->seq, myInit);
                    line.setCheckType(a.checkType);
                } else {
                    line.send('Y', p->seq, lastAck);
                }
            } else {
                ++result.retries;
                line.send('N', expected, "");
            }
            ++tries;
            continue;
        }
        tries = 0;
        lastAck.clear();
        result.trace += p->type;
        switch (p->type) {
            case 'F':
            case 'X':
                result.files.push_back({decode(p->data, a.prefixes), "", false});
                // Points into the vector, which may move its elements when it grows. That happens
                // only in this case, where the pointer is set anew at once.
                current = &result.files.back();
                break;
            case 'D':
                if (!current) {
                    result.error = "partner: data before a file header";
                    return result;
                }
                current->data += decode(p->data, a.prefixes);
                break;
            case 'Z':
                if (current) current->discardAsked = decode(p->data, a.prefixes) == "D";
                // From here to the next header a data packet is an error, not more text for the
                // closed file.
                current = nullptr;
                break;
            case 'B':
                line.send('Y', p->seq, "");
                result.completed = true;
                return result;
            case 'E':
                result.error = decode(p->data, a.prefixes);
                return result;
            default:
                result.error = std::string("partner: unexpected packet ") + p->type;
                return result;
        }
        line.send('Y', p->seq, lastAck);
        expected = (expected + 1) % 64;
    }
}

// ---------------------------------------------------------------------------
// LineRelay

LineRelay::LineRelay(int fdA, int fdB, const Faults& faults, bool trace)
    : a_(fdA), b_(fdB), faults_(faults), trace_(trace) {
    if (pipe(wake_) != 0) throw std::runtime_error("no pipe");
    fcntl(a_, F_SETFL, fcntl(a_, F_GETFL) | O_NONBLOCK);
    fcntl(b_, F_SETFL, fcntl(b_, F_GETFL) | O_NONBLOCK);
    // Started last, because run uses the wake-up pipe and needs both descriptors non-blocking.
    thread_ = std::thread([this] { run(); });
}

// The thread has to end before its pipe is closed. The two descriptors given to the relay stay
// open; they belong to the caller.
LineRelay::~LineRelay() {
    stop();
    close(wake_[0]);
    close(wake_[1]);
}

// May be called more than once: after the join the thread is no longer joinable and the call does
// nothing. The byte in the pipe wakes poll at once instead of after its 200 ms.
void LineRelay::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
}

void LineRelay::run() {
    // A generator for each direction, so traffic one way does not shift the faults that the other
    // way draws.
    std::mt19937 dir[2] = {std::mt19937(faults_.seed), std::mt19937(faults_.seed + 1)};
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> mask(1, 255);
    std::uniform_int_distribution<int> bit(0, 7);
    std::uniform_int_distribution<int> noise(0, 255);
    std::uniform_int_distribution<int> burstLength(
        1, faults_.burstLength > 1 ? faults_.burstLength : 1);
    std::uniform_int_distribution<int> delay(0, faults_.maxDelayMs > 0 ? faults_.maxDelayMs : 0);
    // A fault with chance 0 draws no random number, so leaving it off does not change what the
    // others draw.
    auto happens = [&](std::mt19937& rng, double p) { return p > 0 && chance(rng) < p; };
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
        pollfd p[3] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 3, 200) <= 0) continue;
        if (p[2].revents) break;
        for (int side = 0; side < 2; ++side) {
            if (!(p[side].revents & POLLIN)) {
                // poll returns at once for a side that has hung up; the pause keeps the loop from
                // taking all the processor time.
                if (p[side].revents & (POLLHUP | POLLERR)) usleep(1000);  // nobody behind it yet
                continue;
            }
            char buf[4096];
            ssize_t n = ::read(p[side].fd, buf, sizeof buf);
            if (n <= 0) continue;
            std::mt19937& rng = dir[side];
            if (trace_) tracedIn_[side].append(buf, static_cast<size_t>(n));
            std::string out;
            out.reserve(static_cast<size_t>(n) + 16);
            for (ssize_t i = 0; i < n; ++i) {
                // The noise goes in before the character, which itself still faces the faults
                // below.
                if (happens(rng, faults_.burst)) {
                    for (int k = burstLength(rng); k > 0; --k) out += static_cast<char>(noise(rng));
                    ++bursts_;
                }
                if (happens(rng, faults_.drop)) {
                    ++dropped_;
                    continue;
                }
                char c = buf[i];
                if (faults_.sevenBit) c = static_cast<char>(c & 0x7F);
                bool changed = false;
                if (happens(rng, faults_.flip)) {
                    c = static_cast<char>(c ^ (1 << bit(rng)));
                    changed = true;
                }
                if (happens(rng, faults_.damage)) {
                    // The mask is never 0, so this step always alters the character it is given.
                    c = static_cast<char>(c ^ mask(rng));
                    changed = true;
                }
                // Counts characters, not faults: one that was both flipped and masked counts once.
                if (changed) ++damaged_;
                out += c;
                if (happens(rng, faults_.duplicate)) {
                    out += c;
                    ++duplicated_;
                }
            }
            carried_ += static_cast<long long>(out.size());
            if (trace_) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                // Noted before the text is added, so the size is the offset in traced_ where this
                // delivery begins.
                deliveries_.push_back({ms.count(), side, traced_[side].size()});
                traced_[side] += out;
            }
            if (faults_.maxDelayMs > 0) usleep(static_cast<useconds_t>(delay(rng)) * 1000);
            // Gives up after 500 ms, so a side that nobody reads cannot hold the thread, and with
            // it the other direction and stop, for ever.
            writeAll(side == 0 ? b_ : a_, out, 500);
        }
    }
}

// ---------------------------------------------------------------------------
// PtyPair

PtyPair::PtyPair() { openPty(master_, slave_, slavePath_); }

PtyPair::~PtyPair() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

}  // namespace partner
