// The telnet layer on its own: byte streams from a server, cut into reads at every
// place, give the data they carry, the answers we owe and the Com Port Control
// answers; and what we send is escaped so that it arrives unchanged.
#include "line/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/serial_line.h"

namespace {

using namespace telnet;

// Takes everything queued for the server and leaves the queue empty, so the next check sees only
// what was added since. The explicit length keeps zero bytes, which would end a C string.
std::string takeOutput(TelnetSession& t) {
    std::string s(reinterpret_cast<const char*>(t.output()), t.outputLength());
    t.consumeOutput(t.outputLength());
    return s;
}

// Feeds `stream` in reads of `piece` bytes; returns the data.
std::string feed(TelnetSession& t, const std::string& stream, size_t piece) {
    std::string data;
    // `piece` must be at least 1, or the loop would not advance. The last read may be shorter: 269
    // bytes in reads of 7 end with one of 3.
    for (size_t at = 0; at < stream.size(); at += piece) {
        // A copy, because receive() writes the data back over the bytes it was given; the first n
        // bytes are then what this read carried. n may be 0 when a read holds only part of a
        // command.
        std::string part = stream.substr(at, piece);
        const int n =
            t.receive(reinterpret_cast<uint8_t*>(part.data()), static_cast<int>(part.size()));
        data += part.substr(0, static_cast<size_t>(n));
    }
    return data;
}

// A session that has agreed everything with a server, its requests already sent.
TelnetSession agreed() {
    TelnetSession t;
    t.start();
    // The requests are removed here so that a test comparing the output later finds only answers.
    takeOutput(t);
    // One answer for each of the four requests: DO agrees to a WILL of ours, WILL agrees to a DO.
    std::string answers = bytesOf({kIac, kDo, kBinary, kIac, kDo, kComPort, kIac, kWill, kBinary,
                                   kIac, kWill, kSuppressGoAhead});
    feed(t, answers, answers.size());
    return t;
}

TEST(TelnetTest, StartAsksForBinaryBothWaysComPortAndSuppressGoAhead) {
    TelnetSession t;
    t.start();
    EXPECT_EQ(hexBytes(takeOutput(t)),
              hexBytes(bytesOf({kIac, kWill, kBinary, kIac, kWill, kComPort, kIac, kDo, kBinary,
                                kIac, kDo, kSuppressGoAhead})));
    EXPECT_TRUE(t.negotiating());
    EXPECT_FALSE(t.comPortAgreed());
    TelnetSession done = agreed();
    EXPECT_FALSE(done.negotiating());
    EXPECT_TRUE(done.comPortAgreed());
    // An answer to these would still be queued, since agreed() does not take the output after
    // feeding them.
    EXPECT_EQ(done.outputLength(), 0) << "answers to our own requests are not answered again";
}

TEST(TelnetTest, StreamsGiveTheirDataAndAnswersWhereverTheReadsAreCut) {
    struct Case {
        const char* what;
        // Must not be empty: the loop over read sizes would then run no check.
        std::string stream;
        std::string data;     // what the stream carries
        std::string answers;  // what we owe the server
    };
    // Each case starts with everything agreed, so binary is on both ways and echo is off. That
    // decides who gets an answer: the first WONT BINARY changes the state and earns a DONT, while
    // the second finds it already off and earns nothing.
    const Case cases[] = {
        {"plain data", "hello\r\n", "hello\r\n", ""},
        {"IAC IAC is one 255", bytesOf({'a', kIac, kIac, 'b', kIac, kIac, kIac, kIac}),
         bytesOf({'a', 255, 'b', 255, 255}), ""},
        {"NUL after CR stays in binary", bytesOf({'\r', 0, 'x'}), bytesOf({'\r', 0, 'x'}), ""},
        {"commands without options are dropped",
         bytesOf({'a', kIac, 241, kIac, 249, kIac, 242, 'b'}), "ab", ""},
        {"an option we refuse to perform", bytesOf({'a', kIac, kDo, 24, 'b', kIac, kDo, kEcho}),
         "ab", bytesOf({kIac, kWont, 24, kIac, kWont, kEcho})},
        {"an option the server may not perform", bytesOf({kIac, kWill, kEcho, 'x'}), "x",
         bytesOf({kIac, kDont, kEcho})},
        {"refusals of what is off are not answered",
         bytesOf({kIac, kDont, kEcho, kIac, kWont, 24, 'z'}), "z", ""},
        {"a request for what is on is not answered",
         bytesOf({kIac, kDo, kBinary, kIac, kWill, kBinary}), "", ""},
        {"the server turns binary off: we agree once",
         bytesOf({kIac, kWont, kBinary, kIac, kWont, kBinary, 'q'}), "q",
         bytesOf({kIac, kDont, kBinary})},
        {"a subnegotiation carries no data",
         bytesOf({'a', kIac, kSb, kComPort, 107, 0x30, kIac, kSe, 'b'}), "ab", ""},
        {"IAC IAC inside a subnegotiation",
         bytesOf({kIac, kSb, kComPort, 101, 0, 0, kIac, kIac, 0, kIac, kSe, 'c'}), "c", ""},
        {"a subnegotiation of another option", bytesOf({kIac, kSb, 24, 1, 2, 3, kIac, kSe, 'd'}),
         "d", ""},
        {"an overlong subnegotiation is skipped",
         bytesOf({kIac, kSb, kComPort}) + std::string(100, 'x') + bytesOf({kIac, kSe, 'e'}), "e",
         ""},
        {"a command inside a subnegotiation ends it",
         bytesOf({kIac, kSb, kComPort, 101, kIac, kDo, kEcho, 'f'}), "f",
         bytesOf({kIac, kWont, kEcho})},
    };
    for (const Case& c : cases) {
        // With reads of 2, 'a' IAC IAC 'b' arrives as 'a' IAC and then IAC 'b', so the session has
        // to remember the first IAC between calls.
        for (size_t piece = 1; piece <= c.stream.size(); ++piece) {
            // A new session for each read size, because a stream may change the options: after the
            // binary-off case a reused session would owe no DONT.
            TelnetSession t = agreed();
            EXPECT_EQ(hexBytes(feed(t, c.stream, piece)), hexBytes(c.data))
                << c.what << ", reads of " << piece;
            EXPECT_EQ(hexBytes(takeOutput(t)), hexBytes(c.answers))
                << c.what << ", reads of " << piece;
        }
    }
}

// An answer carries the command's number plus 100, so 101 is looked up as kSetBaudRate, which is 1
// on the wire. The count tells how many answers came, the value is that of the latest.
TEST(TelnetTest, ComPortAnswersAreKeptWithTheirValues) {
    const std::string stream =
        bytesOf({'<', kIac,     kSb, kComPort, 101,  0x00, 0x00, 0x25, 0x80,     kIac, kSe, kIac,
                 kSb, kComPort, 102, 7,        kIac, kSe,  kIac, kSb,  kComPort, 103,  3,   kIac,
                 kSe, kIac,     kSb, kComPort, 101,  0x00, 0x01, 0xC2, 0x00,     kIac, kSe, kIac,
                 kSb, kComPort, 101, 0xFF,     0xFF, 0xFF, 0xFF, kIac, kSe,      '>'});
    // The last answer holds 255 four times, each doubled on the wire: IAC IAC.
    std::string wire;
    for (size_t i = 0; i < stream.size(); ++i) {
        wire += stream[i];
        // The stream has 46 bytes and ends with four value bytes, IAC, SE and '>', so the value is
        // at 39 to 42. Only these are doubled; doubling the IAC before SE would turn the end mark
        // into data.
        const bool valueByte = i >= stream.size() - 7 && i < stream.size() - 3;
        if (valueByte) wire += static_cast<char>(kIac);
    }
    for (size_t piece = 1; piece <= wire.size(); ++piece) {
        TelnetSession t = agreed();
        EXPECT_EQ(feed(t, wire, piece), "<>");
        // The three answers are 9600, 115200 and 0xFFFFFFFF; the last one stands.
        EXPECT_EQ(t.answer(kSetBaudRate).count, 3u);
        EXPECT_EQ(t.answer(kSetBaudRate).value, 0xFFFFFFFFu);
        EXPECT_EQ(t.answer(kSetDataSize).value, 7u);
        EXPECT_EQ(t.answer(kSetParity).value, 3u);
        EXPECT_EQ(t.answer(kSetParity).count, 1u);
        EXPECT_EQ(t.answer(kSetStopSize).count, 0u);
    }
    TelnetSession t = agreed();
    // The first 16 bytes hold '<', the complete 9600 answer (0x2580) and a second answer cut
    // before its IAC SE. The first must be available without waiting for the rest.
    std::string first = wire.substr(0, 16);
    feed(t, first, first.size());
    EXPECT_EQ(t.answer(kSetBaudRate).value, 9600u);
    EXPECT_EQ(t.answer(kSetBaudRate).count, 1u);
}

TEST(TelnetTest, WithoutBinaryACrIsFollowedByNulBothWays) {
    TelnetSession t;
    t.start();
    takeOutput(t);
    // Refusals settle a request just as agreement does, so negotiating() becomes false although
    // binary is off both ways.
    const std::string refusals = bytesOf({kIac, kDont, kBinary, kIac, kWont, kBinary, kIac, kDo,
                                          kComPort, kIac, kWont, kSuppressGoAhead});
    feed(t, refusals, refusals.size());
    EXPECT_FALSE(t.negotiating());
    // In reads of one byte the NUL comes in a later call than its CR and must still be dropped.
    // The LF after a CR is data and stays.
    EXPECT_EQ(hexBytes(feed(t, bytesOf({'a', '\r', 0, 'b', '\r', '\n'}), 1)),
              hexBytes(bytesOf({'a', '\r', 'b', '\r', '\n'})));
    const uint8_t data[] = {'\r', 'x', 255};
    // Twice the input is the worst case, as one byte becomes at most two. Here 3 bytes become 5:
    // CR gains a NUL and 255 is doubled.
    uint8_t out[6];
    const int n = TelnetSession::escape(data, 3, out, t.sendsBinary());
    EXPECT_EQ(hexBytes(std::string(reinterpret_cast<char*>(out), n)),
              hexBytes(bytesOf({'\r', 0, 'x', 255, 255})));
}

TEST(TelnetTest, EscapedDataComesBackUnchanged) {
    TelnetSession sender = agreed();
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Bytes that look like commands: unescaped, IAC SB would open a subnegotiation and swallow
    // what follows. The CR and NUL must also survive as a pair, which holds only in binary.
    all += bytesOf({kIac, kIac, '\r', 0, kIac, kSb, kIac, kSe});
    std::vector<uint8_t> out(2 * all.size());
    // Justifies the literal true given to escape() below.
    EXPECT_TRUE(sender.sendsBinary());
    const int n = TelnetSession::escape(reinterpret_cast<const uint8_t*>(all.data()),
                                        static_cast<int>(all.size()), out.data(), true);
    EXPECT_EQ(n, static_cast<int>(all.size()) + 5);  // each of the five 255s doubled
    const std::string wire(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
    for (size_t piece : {size_t(1), size_t(2), size_t(7), wire.size()}) {
        TelnetSession receiver = agreed();
        EXPECT_EQ(feed(receiver, wire, piece), all) << "reads of " << piece;
    }
}

TEST(TelnetTest, ComPortCommandsAreFramedWithTheirValueEscaped) {
    TelnetSession t = agreed();
    t.queueComPort(kSetBaudRate, 9600, 4);
    t.queueComPort(kSetParity, kRemoteParityEven, 1);
    // A 255 within the value, 00 00 FF 00, has to be doubled, so four value bytes take five on the
    // wire.
    t.queueComPort(kSetBaudRate, 0x0000FF00, 4);
    EXPECT_EQ(hexBytes(takeOutput(t)),
              hexBytes(bytesOf({kIac, kSb, kComPort, 1, 0, 0,    0x25, 0x80, kIac, kSe,  //
                                kIac, kSb, kComPort, 3, 3, kIac, kSe,                    //
                                kIac, kSb, kComPort, 1, 0, 0,    255,  255,  0,    kIac, kSe})));
}

}  // namespace
