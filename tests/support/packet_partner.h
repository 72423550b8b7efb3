// A transfer partner for tests, written apart from the program's own packet code: it
// frames, checks, encodes and decodes packets itself (the CRC bit by bit, not by
// tables) on the master side of a pseudo-terminal pair whose slave the program opens.
//
// Two levels:
//  - PacketLine: single packets, for scripted exchanges that a second copy of the
//    program never produces (lost acknowledgments, duplicates, NAKs for the next
//    packet, wrong numbers, an error packet in the middle of a file);
//  - partnerSend / partnerReceive / partnerServe...: a complete, independent sender,
//    receiver and client of the protocol, with its own time-outs and retries.
// LineRelay joins two lines and can delay, drop and damage characters on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace partner {

/// tochar / unchar of the protocol.
inline char toChar(int x) { return static_cast<char>(x + 32); }
inline int unChar(char c) { return static_cast<uint8_t>(c) - 32; }

/// The block check of `counted` (LEN through the last data character), 1, 2 or 3
/// characters by `type`.
std::string blockCheck(std::string_view counted, int type);
/// The 16-bit CRC (x^16 + x^12 + x^5 + 1, reflected, initial 0), one bit at a time.
uint16_t crc16(std::string_view bytes);

/// One packet on the wire: MARK, LEN, SEQ, TYPE, data, check, end-of-line.
std::string buildPacket(char type, int seq, std::string_view data, int checkType);

/// The prefixes in force for a data field.
struct Prefixes {
    char control = '#';
    char eightBit = 0;  ///< 0: no 8-bit prefixing
    char repeat = 0;    ///< 0: no repeat prefixing
};

/// Encodes all of `bytes` into one data field (no budget).
std::string encode(std::string_view bytes, const Prefixes& p);
/// Cuts `bytes` into data fields of at most `budget` encoded characters each.
std::vector<std::string> encodeInPieces(std::string_view bytes, const Prefixes& p, int budget);
/// Decodes a data field.
std::string decode(std::string_view field, const Prefixes& p);

/// The nine parameter fields of a send-init or information exchange.
struct InitFields {
    int maxLength = 94;
    int timeout = 1;
    int padCount = 0;
    int padChar = 0;
    int eol = 13;
    char controlQuote = '#';
    char eightBit = 'Y';
    char checkType = '1';
    char repeat = ' ';
};
std::string buildInitData(const InitFields& f);
/// Reads the fields present; missing fields keep the protocol's defaults.
InitFields parseInitData(std::string_view data);

struct Packet {
    char type = 0;
    int seq = 0;
    std::string data;  ///< as received (still encoded)
};

/// The partner's end of a pseudo-terminal pair.
class PacketLine {
  public:
    PacketLine();
    ~PacketLine();
    PacketLine(const PacketLine&) = delete;
    PacketLine& operator=(const PacketLine&) = delete;

    /// The device the program opens (DROVIK_PORT1).
    const std::string& devicePath() const { return slavePath_; }
    int fd() const { return master_; }

    /// The check type used for sending and for checking what arrives (S packets
    /// are always checked with type 1, N packets by their length).
    void setCheckType(int type) { checkType_ = type; }
    int checkType() const { return checkType_; }

    bool send(char type, int seq, std::string_view data);
    bool sendRaw(std::string_view bytes);
    /// The next sound packet within `timeoutMs`; damaged packets are counted in
    /// damagedCount() and skipped. Empty on time-out.
    std::optional<Packet> receive(int timeoutMs);
    /// Receives like receive(), but returns a damaged packet too (with `damaged`).
    std::optional<Packet> receiveAny(int timeoutMs, bool* damaged);
    /// Everything that arrives during `ms` milliseconds, raw.
    std::string readFor(int ms);
    /// Forgets what has arrived and not been read.
    void drain();
    int damagedCount() const { return damaged_; }

  private:
    bool readLine(std::string& line, int timeoutMs);
    bool parseLine(const std::string& line, Packet& p);

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string pending_;
    int checkType_ = 1;
    int damaged_ = 0;
};

/// Faults a sending partner makes itself, each set holding packet numbers counted from
/// 0 over the whole transfer: packets it sends damaged (a bit of the check flipped) or
/// not at all, and sound packets of the program it acts as if it never received.
struct ScriptedFaults {
    std::set<int> damageSent;
    std::set<int> dropSent;
    std::set<int> loseReceived;
};

/// How the independent partner behaves in a complete transfer.
struct PartnerConfig {
    char checkType = '1';  ///< asked for; used when both sides ask the same
    char eightBit = 'Y';   ///< 'Y', 'N' or a prefix such as '&'
    char repeat = '~';     ///< '~' or ' '
    int maxLength = 94;    ///< the longest packet the partner accepts
    int askTimeout = 1;    ///< seconds the program should wait for the partner
    int retryMs = 1500;    ///< how long the partner waits before it sends again
    int maxTries = 10;
    /// The sender follows the letter of the exchange: a NAK for the next number also
    /// acknowledges its send-init (which then carries no parameters, so the defaults
    /// hold: 1-character check, no 8-bit or repeat prefixing), and an acknowledgment of
    /// another number sends the packet again at once.
    bool letter = false;
    ScriptedFaults faults;  ///< used by partnerSend
};

/// What the partner agreed with the program.
struct Agreement {
    int checkType = 1;
    Prefixes prefixes;
    int sendLength = 94;  ///< longest packet the partner may send
};
Agreement agree(const PartnerConfig& mine, const InitFields& theirs);
InitFields fieldsOf(const PartnerConfig& c);

struct FileToSend {
    std::string name;
    std::string data;
};
struct ReceivedFile {
    std::string name;
    std::string data;
    bool discardAsked = false;  ///< the end of file carried "D"
};
struct PartnerResult {
    bool completed = false;  ///< the break was exchanged
    std::string error;       ///< text of an error packet received, or what went wrong
    std::vector<ReceivedFile> files;
    int retries = 0;
    std::string trace;    ///< the type letters of the packets accepted, in order
    int agreedCheck = 0;  ///< the block check the send-init exchange agreed on
};

/// Sends the files as one transfer (send-init, files, break).
PartnerResult partnerSend(PacketLine& line, const std::vector<FileToSend>& files,
                          const PartnerConfig& c, int overallTimeoutMs);
/// Receives one transfer (waits for its send-init first).
PartnerResult partnerReceive(PacketLine& line, const PartnerConfig& c, int overallTimeoutMs);

/// The fault model of LineRelay, per character, in each direction. Each direction draws
/// from its own generator (seeded `seed` and `seed` + 1), so that the faults one stream
/// of characters meets do not depend on how the two streams interleave.
struct Faults {
    double drop = 0;        ///< probability a character is lost
    double damage = 0;      ///< probability a character is changed (XOR a random mask)
    double flip = 0;        ///< probability one bit of a character is flipped
    double duplicate = 0;   ///< probability a character arrives twice
    double burst = 0;       ///< probability a burst of noise comes before a character
    int burstLength = 8;    ///< a burst is 1 to this many random characters
    int maxDelayMs = 0;     ///< each chunk is held up to this long
    bool sevenBit = false;  ///< a line of seven data bits: bit 7 of every character is lost
    unsigned seed = 1;
};

/// Copies characters between two file descriptors (two pty masters) in a thread.
class LineRelay {
  public:
    /// With `trace`, everything read and delivered is also kept, for sentFrom() and
    /// carriedFrom().
    LineRelay(int fdA, int fdB, const Faults& faults, bool trace = false);
    ~LineRelay();
    void stop();
    long long dropped() const { return dropped_; }
    long long damaged() const { return damaged_; }
    long long duplicated() const { return duplicated_; }
    long long bursts() const { return bursts_; }
    long long carried() const { return carried_; }
    /// After stop(): what was delivered from fdA (side 0) to fdB, or from fdB (side 1)
    /// to fdA, faults included.
    const std::string& carriedFrom(int side) const { return traced_[side]; }
    /// After stop(): what side 0 or 1 wrote, before any fault.
    const std::string& sentFrom(int side) const { return tracedIn_[side]; }
    /// A piece of carriedFrom(side), from `offset` on, delivered `ms` after the start.
    struct Delivery {
        long long ms;
        int side;
        size_t offset;
    };
    /// After stop(): when each piece went, in order (with `trace`).
    const std::vector<Delivery>& deliveries() const { return deliveries_; }

  private:
    void run();
    int a_, b_;
    Faults faults_;
    bool trace_;
    std::string traced_[2];
    std::string tracedIn_[2];
    std::vector<Delivery> deliveries_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> dropped_{0}, damaged_{0}, duplicated_{0}, bursts_{0}, carried_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

/// A pseudo-terminal pair with nothing behind the master: two of these and a LineRelay
/// join two copies of the program.
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    int master() const { return master_; }
    const std::string& devicePath() const { return slavePath_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace partner
