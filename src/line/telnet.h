// The telnet layer of a line to a serial server that speaks the Com Port Control
// option: what the server sends is filtered into the data it carries, its commands
// taken out and answered; what we send is escaped so that every byte arrives as it
// was. Speed, data size, parity, stop bits and break of the server's real port are
// asked for with the option's subnegotiations, and the server's answers are kept.
//
// Options are negotiated so that no exchange can loop: an option changes state only
// on an answer or a request that differs from its state, and a request is answered
// once. We use binary transmission in both directions (so CR needs no NUL and the
// data is 8 bits), suppress go-ahead, and the Com Port Control option; everything
// else is refused.
//
// No system calls: the answers and requests the session decides to send are queued
// (output()) for the owner to write before anything else it sends.
#pragma once

#include <cstdint>

namespace telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

/// Commands of the Com Port Control option, client to server; the server answers
/// each with the command plus 100 and the value now in force.
enum ComPortCommand : uint8_t {
    kSetBaudRate = 1,  ///< 4 bytes, network order; 0 asks for the current rate
    kSetDataSize = 2,  ///< 5..8 bits
    kSetParity = 3,    ///< kRemoteParity...
    kSetStopSize = 4,  ///< 1: one stop bit
    kSetControl = 5,   ///< 1: no flow control; 5, 6: break on, off; 8, 9: DTR; 11, 12: RTS
};
/// Answers are kept for the commands below this number.
constexpr int kComPortAnswerSlots = 13;
constexpr uint8_t kServerOffset = 100;

/// Parity values of SET-PARITY.
enum RemoteParity : uint8_t {
    kRemoteParityNone = 1,
    kRemoteParityOdd = 2,
    kRemoteParityEven = 3,
    kRemoteParityMark = 4,
    kRemoteParitySpace = 5,
};
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlBreakOn = 5;
constexpr uint8_t kControlBreakOff = 6;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;

}  // namespace telnet

class TelnetSession {
  public:
    /// The server's latest answer to one Com Port Control command.
    struct Answer {
        uint32_t value = 0;
        unsigned count = 0;  ///< answers received so far
    };

    /// A new connection: every option off, and our requests queued (we will and the
    /// server should transmit binary; we will use the Com Port Control option; the
    /// server should suppress go-ahead).
    void start();

    /// Filters `n` received bytes in place: the data they carry is moved to the front
    /// and its length returned; commands are acted on, and may queue answers. A
    /// command or subnegotiation cut between two reads is finished by the next.
    int receive(uint8_t* bytes, int n);

    /// Escapes `n` data bytes into `out`, which has room for 2 * n: IAC doubled, and,
    /// unless we transmit `binary`, CR followed by NUL. Returns the length.
    static int escape(const uint8_t* data, int n, uint8_t* out, bool binary);
    /// True while we transmit binary (what escape() is to be told).
    bool sendsBinary() const { return us_[telnet::kBinary] == kYes; }

    /// Queues a Com Port Control command carrying `value` in `size` bytes (1 or 4).
    void queueComPort(uint8_t command, uint32_t value, int size);

    /// What is to be sent before anything else; consumeOutput(n) once n bytes went.
    const uint8_t* output() const { return out_; }
    int outputLength() const { return outLength_; }
    void consumeOutput(int n);

    /// True while an option we asked for has not been answered.
    bool negotiating() const;
    /// True once the server has agreed that we use the Com Port Control option.
    bool comPortAgreed() const { return us_[telnet::kComPort] == kYes; }
    /// The latest answer to `command` (below kComPortAnswerSlots).
    Answer answer(uint8_t command) const { return answers_[command % telnet::kComPortAnswerSlots]; }

  private:
    // An option's state on one side, as RFC 1143 names them (without its queue).
    enum OptionState : uint8_t { kNo, kYes, kWantNo, kWantYes };
    enum class Parse : uint8_t { kData, kIac, kOption, kSubOption, kSub, kSubIac };

    void command(uint8_t verb, uint8_t option);
    void subByte(uint8_t b);
    void subnegotiation();
    void queue(uint8_t verb, uint8_t option);
    void queueByte(uint8_t b);

    OptionState us_[256] = {};   // options we perform (WILL / WONT, answered by DO / DONT)
    OptionState him_[256] = {};  // options the server performs (answered by WILL / WONT)
    Parse parse_ = Parse::kData;
    uint8_t verb_ = 0;      // the WILL, WONT, DO or DONT whose option comes next
    bool afterCr_ = false;  // the last data byte was a CR (NUL after it is padding)
    uint8_t sub_[40] = {};  // the subnegotiation so far: option, then its bytes
    int subLength_ = 0;
    bool subOverflow_ = false;
    Answer answers_[telnet::kComPortAnswerSlots];
    uint8_t out_[512] = {};
    int outLength_ = 0;
};
