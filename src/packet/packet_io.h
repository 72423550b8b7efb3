// Packets on the line: building and sending one packet, waiting for one and checking
// it, the keyboard keys read while a packet is awaited, timed waits, the error packet
// and the debug display.
#pragma once

#include <cstdint>

#include "host/clock.h"
#include "packet/block_check.h"
#include "settings/settings.h"

struct Transfer;

inline constexpr uint8_t tochar(int x) { return static_cast<uint8_t>(x + 32); }
inline constexpr int unchar(uint8_t c) { return c - 32; }

/// The longest line kept of a plain packet exchange.
constexpr int kLineBufferSize = 121;
/// The longest line of a long packet: MARK, LEN, SEQ, TYPE, LENX1, LENX2, HCHECK, the
/// counted characters (data and block check) and the end-of-line.
constexpr int kLongLineSize = 7 + kLongestPacket + 1;
/// The most data characters one packet carries.
constexpr int kMaxDataField = kLongestPacket;
/// The block check of the parameter exchange: a send-init, an information packet, their
/// acknowledgments and the requests to a server always travel with the 1-character
/// check, whatever check the exchange agrees for the packets that follow.
constexpr uint8_t kExchangeCheck = 1;
/// The largest LEN value: tochar of it is 0x7E, the last printable character.
constexpr int kMaxLenField = 94;

/// The packet being built or just read.
struct PacketBuffer {
    uint16_t seq = 0;
    uint16_t dataLength = 0;
    /// MARK, LEN, SEQ and TYPE go into the last four bytes in front of `data` when
    /// sending a plain packet; a long packet uses all seven (LENX1, LENX2, HCHECK too).
    uint8_t header[7] = {};
    /// The (encoded) data field, with room behind it for the check, end-of-line and NUL
    /// of an outgoing packet.
    uint8_t data[kMaxDataField + 8] = {};
    uint8_t lastSentType = 0;
    /// The block check the packet just received was verified with: the one asked for,
    /// except 1 for an S packet and, for an N packet, the one its length shows.
    uint8_t check = 1;
    uint8_t lineBuffer[kLongLineSize + 1] = {};
    int lineLength = 0;
};

/// Why the last receivePacket returned 0: nothing came that could be read (a time-out,
/// Return, a key, the line), or a packet came damaged.
enum class ReadFailure { kNone, kNoPacket, kDamaged };

/// How packets travel once an exchange has agreed its extensions: the plain format,
/// flushing before each send and the user's time-out, until a transfer sets it.
struct PacketLink {
    /// Long packets agreed: a packet too big for the plain format goes out long when
    /// it is sent with the CRC, and long packets are read.
    bool longPackets = false;
    /// A window is open: what waits on the line is never discarded before a send.
    bool keepInput = false;
    /// The line's speed in tenths of a baud when it really runs at it, 0 when the speed
    /// is bookkeeping (a pseudo-terminal, a network connection) or unknown: what the
    /// time a long packet takes on the line is counted at (realLineSpeedTenths, taken
    /// when the extensions are applied).
    long realSpeedTenths = 0;
    /// Long packets or a window agreed: a partner's XOFF holds a packet no longer than
    /// the time-out of the wait for an answer (the user's receive time-out otherwise).
    bool holdsEndWithTheTimeout = false;
    /// Seconds added to the time-outs of the wait that follows a send: how long the
    /// long packet just sent takes at realSpeedTenths, which the line may still be
    /// taking when the wait begins; 0 after a packet of the plain format.
    int extraWaitSeconds = 0;
    /// How many answers (Y and N packets of the plain format) may wait to leave in one
    /// write while more of the partner's packets are being read: 0 or 1, each goes at
    /// once. Set by a receiver inside its window; what waits goes before any other
    /// packet, before every wait for the line and once this many have gathered.
    int gatherAnswers = 0;
    /// The answers gathered so far, in the order they were made.
    struct Gathered {
        static constexpr int kRoom = 32 * (kMaxLenField + 2 + 1);
        uint8_t bytes[kRoom] = {};
        int length = 0;
        int count = 0;
    } gathered;
};

/// The current port's speed in tenths of a baud when its line really runs at the speed
/// (serialSpeedIsReal), else 0.
long realLineSpeedTenths();

/// Sends one packet of `type` with t.packet.seq and the first dataLength characters
/// of t.packet.data, checked by block check `check` (1, 2 or 3; another value counts
/// as 1), after emptying the receive ring (unless a window keeps it). A packet too big
/// for the plain format goes out long when long packets are agreed and `check` is 3.
/// False when the line would not take it, or when the data fits neither format.
/// The first 8-bit character of the data is warned about once (t.record.nonAsciiWarned).
bool sendPacket(Transfer& t, uint8_t type, uint8_t check);
/// Sends the answers gathered under t.link.gatherAnswers, in one write; false when the
/// line would not take them (true when none waited).
bool sendGatheredAnswers(Transfer& t);
/// Waits for one packet and verifies it with block check `check` (an S packet always
/// with 1, an N packet with the check its length shows); on success returns its type
/// letter with seq, dataLength, data (NUL-terminated) and check filled in. Returns 0 on
/// failure (time-out, Return, damage, or an interruption recorded in t.interruptKey), with
/// the reason in t.lastReadFailure. A
/// line that has gone sets state kAbort; a request to end the program (SIGTERM, SIGHUP)
/// sets state kAbort and interruptKey 'C', as Control-C does, so that every caller stops.
/// No setting is changed: the caller decides what a packet's check means for the next.
uint8_t receivePacket(Transfer& t, uint8_t check);
/// Sends an E packet carrying `text` unencoded, with the current t.packet.seq and
/// block check `check`; a text longer than one packet holds is cut to what fits.
void sendErrorPacket(Transfer& t, const char* text, uint8_t check);
/// Waits n seconds by the time of day.
void delaySeconds(int n);
/// Whole seconds, rounded up, that `characters` take on a line of `speedTenths` tenths
/// of a baud at ten bits a character (start, eight data bits, stop); 0 when the speed
/// is unknown (0 or less).
int lineSeconds(long characters, long speedTenths);
/// Waits for one character of the line and returns it (bit 7 cleared when the port
/// uses parity), reading the keys meanwhile: Control-X, Control-Z and Control-E are
/// recorded in t.interruptKey; Return, Control-C (recorded too), the time-out, a line
/// that has gone and a request to end the program (SIGTERM, SIGHUP) end the wait with
/// -1. The time-out is the user's plus t.link.extraWaitSeconds.
int readCharTimed(Transfer& t);

/// The time of day `seconds` after `now`; past midnight its hour is 24 or more.
TimeOfDay deadlineAfter(const TimeOfDay& now, int seconds);
/// Hundredths of a second from `now` until `deadline`, 0 or less once it has passed.
/// While the deadline's hour is 23 or 24, an hour of 0 in `now` counts as 24.
long remainingHundredths(const TimeOfDay& deadline, const TimeOfDay& now);

/// Gathers one received line, a character at a time: waits for the start-of-packet,
/// keeps at most Rules::maxLine characters, starts over on a new start-of-packet, drops lines of
/// 5 characters or fewer and, when the port asks for it, waits for the handshake
/// character after the end-of-line.
class LineCollector {
  public:
    struct Rules {
        uint8_t sop;
        uint8_t eol;
        bool handshakeOn;
        uint8_t handshakeChar;
        int maxLine = kLineBufferSize;  ///< characters kept before a line starts over
    };
    /// Collects into line[0..kLineBufferSize) with its length in *length.
    LineCollector(const Rules& rules, uint8_t* line, int* length);
    /// Takes the next character; true when a line is complete. The line stays as it
    /// is until the next start-of-packet begins another.
    bool take(uint8_t c);
    /// Takes characters of `run` as take() would, each with `mask` applied, up to the
    /// one that completes a line; returns how many it took, with `*complete` set when
    /// a line is complete.
    int takeRun(const uint8_t* run, int n, uint8_t mask, bool* complete);
    /// Where characters may be read to in place, `*at`, and how many: the rest of the
    /// line in progress when its header tells its length (LEN, or a long packet's
    /// LENX1 and LENX2), else as many as the line has room for. takeRun(*at, n, ...)
    /// takes them as it would from anywhere else: it writes no further than it reads.
    int readRoom(uint8_t** at) const;

  private:
    enum class Phase { kSeekingStart, kCollecting, kAwaitingHandshake };
    void startLine(uint8_t c);
    Rules rules_;
    uint8_t* line_;
    int* length_;
    Phase phase_ = Phase::kSeekingStart;
};

/// What parsePacketLine found.
enum class ParseResult { kPacket, kOwnEcho, kDamaged };
/// The settings a received line is read with.
struct ParseRules {
    uint8_t sop;
    uint8_t eol;
    bool localEcho;
    uint8_t lastSentType;
    bool longPackets = false;  ///< a LEN of tochar(0) introduces a long packet
};
/// Reads one collected line into `out` (seq, dataLength, data with its NUL) and
/// `*type`. `*blockCheck` gives the check length in force and takes the one an S or
/// N packet implies (S always 1, N its length) before the check is verified.
/// Never reads past `length` nor writes past the data field.
ParseResult parsePacketLine(const uint8_t* line, int length, const ParseRules& rules,
                            uint8_t* blockCheck, PacketBuffer* out, uint8_t* type);
