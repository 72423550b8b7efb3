// The serial driver on a real pseudo-terminal: the test holds the master and plays
// the partner.
#include "line/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "host/clock.h"
#include "line/serial_ring.h"
#include "line/serial_speed.h"
#include "machine/line_notice.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "support/fake_clock.h"
#include "support/serial_line.h"

namespace {

/// Port 1's settings as the layer above would hand them over.
void handPort1(uint8_t parity, bool flowControl = true, int baudIndex = -1) {
    LineSettings s;
    s.baudIndex = baudIndex;
    s.parity = parity;
    s.flowControl = flowControl;
    LineNotes notes;
    serialSetLine(1, s, notes);
}

class SerialPortTest : public SerialLineFixture {
  protected:
    /// Everything the reader can take from the ring now.
    static std::string takeAll() {
        std::string s;
        for (int c = serialReadChar(); c >= 0; c = serialReadChar()) s += static_cast<char>(c);
        return s;
    }
    /// Waits until the ring holds `n` characters and the kernel holds none.
    static bool settlesAt(int n) {
        return eventually([n] {
            int pending = 0;
            ioctl(serialFd(), FIONREAD, &pending);
            return pending == 0 && serialWaiting() == n;
        });
    }
    /// Text of `n` letters without NUL, XON or XOFF, so every one of them is data.
    static std::string letters(int n, int from = 0) {
        std::string s;
        for (int i = from; i < from + n; ++i) s += static_cast<char>('A' + i % 26);
        return s;
    }
};

TEST(ParityTest, BitSevenFollowsTheParitySetting) {
    struct Case {
        uint8_t parity;
        uint8_t in;
        uint8_t out;
    };
    const Case cases[] = {
        {kParityEven, 'A', 0x41},  {kParityOdd, 'A', 0xC1},   {kParityMark, 'A', 0xC1},
        {kParitySpace, 'A', 0x41}, {kParityEven, 'C', 0xC3},  {kParityOdd, 'C', 0x43},
        {kParityNone, 0xC3, 0xC3}, {kParityNone, 'A', 0x41},  {kParitySpace, 0xC1, 0x41},
        {kParityMark, 0xC1, 0xC1}, {kParityEven, 0xC1, 0x41}, {kParityOdd, 0xC3, 0x43},
        {99, 0xC1, 0x41},  // an unknown setting acts as SPACE
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withParity(c.in, c.parity), c.out)
            << "parity " << int(c.parity) << " char " << int(c.in);
    }
}

TEST_F(SerialPortTest, SentCharactersCarryParityAndPadding) {
    ASSERT_TRUE(serialOpen());
    handPort1(kParityEven);
    const uint8_t ac[] = {'A', 'C'};
    ASSERT_TRUE(serialSendBlock(ac, 2, 0, 2, 'C'));  // pads get parity too
    EXPECT_EQ(hexBytes(partner().receive(4)), "C3 C3 41 C3");
    handPort1(kParityNone);
    ASSERT_TRUE(serialSendChar(0xE1, 0));
    EXPECT_EQ(hexBytes(partner().receive(1)), "E1");
    EXPECT_EQ(partner().receiveFor(50), "");
}

TEST_F(SerialPortTest, NulsAndFlowCharactersNeverReachTheReader) {
    struct Case {
        uint8_t parity;
        uint8_t flowControl;
        std::string sent;
        std::string read;
    };
    const Case cases[] = {
        {kParityNone, 1, std::string("a\0b\0\0c", 6), "abc"},
        {kParityNone, 0, std::string("a\0b", 3), "ab"},
        {kParityNone, 1,
         "a\x13"
         "b\x11"
         "c",
         "abc"},
        {kParityNone, 0,
         "a\x13"
         "b\x11"
         "c",
         "a\x13"
         "b\x11"
         "c"},
        // Without parity XOFF and XON are compared on all 8 bits: with bit 7 set they
        // are data.
        {kParityNone, 1,
         "a\x93"
         "b\x91"
         "c",
         "a\x93"
         "b\x91"
         "c"},
        // With parity, on the low 7 bits: XOFF and XON as an EVEN partner sends them.
        {kParityEven, 1,
         "a\x93"
         "b\x11"
         "c",
         "abc"},
    };
    for (const Case& c : cases) {
        handPort1(c.parity, c.flowControl != 0);
        ASSERT_TRUE(serialOpen());
        partner().send(c.sent);
        ASSERT_TRUE(settlesAt(static_cast<int>(c.read.size()))) << hexBytes(c.sent);
        EXPECT_EQ(takeAll(), c.read) << "flow " << int(c.flowControl);
        EXPECT_FALSE(serialOutputHeld());
        serialClose();
    }
}

// The partner's XOFF and XON under each parity: with parity they carry bit 7 as the
// partner's parity makes it, and are known by their low 7 bits; without parity only
// the exact characters count.
// What run() shows and consume() takes is what take() would give, across the wrap.
TEST(ReceiveRingTest, RunsGiveWhatTakesWouldAcrossTheWrap) {
    LineSettings rules;
    rules.flowControl = false;
    ReceiveRing ring;
    std::string filler(kRxBufferSize - 10, 'f');
    ring.store(reinterpret_cast<const uint8_t*>(filler.data()), static_cast<int>(filler.size()),
               rules);
    for (size_t i = 0; i < filler.size(); ++i) ring.take();
    const std::string data = "0123456789abcdefghij";  // the ring wraps after "9"
    ring.store(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), rules);
    const uint8_t* start = nullptr;
    ASSERT_EQ(ring.run(&start), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), 4), "0123");
    ring.consume(4);
    EXPECT_EQ(ring.waiting(), 16);
    ASSERT_EQ(ring.run(&start), 6);
    ring.consume(6);
    ASSERT_EQ(ring.run(&start), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), 10), "abcdefghij");
    ring.consume(3);
    EXPECT_EQ(ring.take(), 'd');
    ring.consume(100);  // never more than waits
    EXPECT_EQ(ring.waiting(), 0);
    EXPECT_EQ(ring.run(&start), 0);
    EXPECT_EQ(ring.take(), -1);
}

TEST(ReceiveRingTest, FlowCharactersAreKnownByTheBitsTheParityLeaves) {
    struct Case {
        uint8_t parity;
        uint8_t c;
        enum { kData, kXoff, kXon } is;
    };
    const Case cases[] = {
        {kParityNone, 0x13, Case::kXoff},  {kParityNone, 0x93, Case::kData},
        {kParityNone, 0x11, Case::kXon},   {kParityNone, 0x91, Case::kData},
        {kParityEven, 0x93, Case::kXoff},  {kParityEven, 0x13, Case::kXoff},
        {kParityEven, 0x11, Case::kXon},   {kParityEven, 0x91, Case::kXon},
        {kParityOdd, 0x13, Case::kXoff},   {kParityOdd, 0x91, Case::kXon},
        {kParityMark, 0x93, Case::kXoff},  {kParityMark, 0x91, Case::kXon},
        {kParitySpace, 0x13, Case::kXoff}, {kParitySpace, 0x11, Case::kXon},
        {kParityEven, 0x92, Case::kData},  {kParityOdd, 0xC1, Case::kData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parity " << int(c.parity) << " char " << int(c.c));
        for (bool flowControl : {true, false}) {
            LineSettings rules;
            rules.parity = c.parity;
            rules.flowControl = flowControl;
            ReceiveRing ring;
            const uint8_t xoff = 0x13;
            if (c.is == Case::kXon && flowControl) ring.store(&xoff, 1, rules);  // held first
            const bool heldBefore = ring.outputHeld();
            const ReceiveRing::Stored s = ring.store(&c.c, 1, rules);
            const bool data = c.is == Case::kData || !flowControl;
            EXPECT_EQ(ring.waiting(), data ? 1 : 0) << "flow control " << flowControl;
            EXPECT_EQ(s.any, data);
            if (data) {
                EXPECT_EQ(ring.take(), c.c) << "data keeps all 8 bits";
                EXPECT_EQ(ring.outputHeld(), heldBefore);
            } else {
                EXPECT_EQ(ring.outputHeld(), c.is == Case::kXoff);
                EXPECT_EQ(s.released, c.is == Case::kXon);
            }
        }
    }
}

TEST(ReceiveRingTest, PassInPlaceKeepsWhatStoreWouldStoreAndActsTheSame) {
    // NULs, XON and XOFF with and without bit 7, in runs and alone, at both ends.
    const char raw[] =
        "\x13"
        "ab\0\0c\x11\x93\x91"
        "def\x13\x13\x11g\0\x11";
    const std::string chunk(raw, sizeof raw - 1);
    for (const uint8_t parity : {kParityNone, kParityEven}) {
        for (const bool flowControl : {true, false}) {
            for (size_t from = 0; from < chunk.size(); ++from) {
                for (size_t n = 0; from + n <= chunk.size(); ++n) {
                    SCOPED_TRACE(testing::Message() << "parity " << int(parity) << " flow "
                                                    << flowControl << " at " << from << "+" << n);
                    LineSettings rules;
                    rules.parity = parity;
                    rules.flowControl = flowControl;
                    ReceiveRing stored, passed;
                    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data()) + from;
                    const ReceiveRing::Stored s = stored.store(bytes, static_cast<int>(n), rules);
                    uint8_t copy[32];
                    std::memcpy(copy, bytes, n);
                    int kept = static_cast<int>(n);
                    const ReceiveRing::Stored p = passed.pass(copy, &kept, rules);
                    EXPECT_EQ(p.held, s.held);
                    EXPECT_EQ(p.released, s.released);
                    EXPECT_EQ(passed.outputHeld(), stored.outputHeld());
                    EXPECT_FALSE(p.any || p.sendXoff);
                    EXPECT_EQ(passed.waiting(), 0);
                    std::string expected;
                    for (int c; (c = stored.take()) >= 0;) expected += static_cast<char>(c);
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), kept), expected);
                }
            }
        }
    }
}

TEST_F(SerialPortTest, ReaderThatStopsReadingHoldsThePartnerAndReleasesIt) {
    ASSERT_TRUE(serialOpen());
    const std::string data = letters(kRxBufferSize + 10);
    partner().send(data.substr(0, kXoffThreshold));
    ASSERT_TRUE(settlesAt(kXoffThreshold));
    EXPECT_EQ(partner().receiveFor(50), "") << "no XOFF while three quarters are free";

    partner().send(data.substr(kXoffThreshold, 1));
    ASSERT_TRUE(settlesAt(kXoffThreshold + 1));
    EXPECT_EQ(hexBytes(partner().receive(1)), "13") << "the 1537th character sends XOFF";

    // The partner goes on regardless: the ring fills and what does not fit waits in the
    // kernel, nothing lost; no second XOFF.
    partner().send(data.substr(kXoffThreshold + 1));
    auto kernelHolds = [] {
        int pending = 0;
        ioctl(serialFd(), FIONREAD, &pending);
        return pending;
    };
    ASSERT_TRUE(
        eventually([&] { return serialWaiting() == kRxBufferSize && kernelHolds() == 10; }));
    EXPECT_EQ(partner().receiveFor(50), "");

    // Room made by a reader takes in what the kernel held.
    std::string read;
    for (int i = 0; i < 100; ++i) read += static_cast<char>(serialReadChar());
    ASSERT_TRUE(settlesAt(kRxBufferSize - 100 + 10));
    while (serialWaiting() > kXonThreshold - 1) read += static_cast<char>(serialReadChar());
    EXPECT_EQ(partner().receiveFor(50), "") << "no XON until a read finds fewer than 512 waiting";
    read += static_cast<char>(serialReadChar());
    EXPECT_EQ(hexBytes(partner().receive(1)), "11");
    read += takeAll();
    EXPECT_EQ(partner().receiveFor(50), "") << "one XON only";
    EXPECT_EQ(read, data) << "every character arrives, in order";
}

TEST_F(SerialPortTest, HeldPartnerIsReleasedAfterCollectionStops) {
    ASSERT_TRUE(serialOpen());
    partner().send(letters(kXoffThreshold + 1));
    ASSERT_TRUE(settlesAt(kXoffThreshold + 1));
    EXPECT_EQ(hexBytes(partner().receive(1)), "13");
    serialClose();  // the command ends; its reader empties the ring afterwards
    EXPECT_EQ(takeAll().size(), kXoffThreshold + 1u);
    EXPECT_EQ(hexBytes(partner().receive(1)), "11");
}

TEST_F(SerialPortTest, FlowControlOffNeverSendsXoff) {
    handPort1(kParityNone, false);
    ASSERT_TRUE(serialOpen());
    partner().send(letters(kRxBufferSize));
    ASSERT_TRUE(settlesAt(kRxBufferSize));
    for (int i = 0; i < kRxBufferSize; ++i) serialReadChar();
    EXPECT_EQ(partner().receiveFor(50), "");
}

// While the partner holds our output with XOFF, what the program sends waits, in its
// order, and the program goes on (reading too); XON lets it go at once. On the fake
// clock, so that "at once" means no time passed.
TEST_F(SerialPortTest, PartnerXoffHoldsOutputButNotTheProgram) {
    ASSERT_TRUE(serialOpen());
    FakeClock clock;
    partner().send("\x13");
    ASSERT_TRUE(eventually([] { return serialOutputHeld(); }));
    ASSERT_TRUE(serialSendChar('a', 13));
    const uint8_t bc[] = {'b', 'c'};
    ASSERT_TRUE(serialSendBlock(bc, 2, 13, 2, '_'));
    ASSERT_TRUE(serialSendChar('d', 13));
    EXPECT_EQ(clock.elapsed(), 0) << "no send waits for the hold";
    partner().send("hello");
    ASSERT_TRUE(settlesAt(5));
    EXPECT_EQ(takeAll(), "hello") << "reading goes on";
    EXPECT_EQ(partner().receiveFor(50), "");
    partner().send("\x11");
    EXPECT_EQ(partner().receive(6), "a__bcd");
    EXPECT_FALSE(serialOutputHeld());
    ASSERT_TRUE(serialSendChar('e', 13));
    EXPECT_EQ(partner().receive(1), "e") << "nothing holds it any more";
}

// Never released: the hold ends by its limit (65,536 seconds for 0), counted from the
// XOFF, and what it held goes then, while the program waits for the line.
TEST_F(SerialPortTest, PartnerXoffHoldsOutputAtMostTheLimit) {
    ASSERT_TRUE(serialOpen());
    FakeClock clock;
    const std::pair<int, long long> limits[] = {{1, 1000}, {3, 3000}, {0, 65536000}};
    for (const auto& [limit, heldMs] : limits) {
        SCOPED_TRACE(limit);
        partner().send("\x13");
        ASSERT_TRUE(eventually([] { return serialOutputHeld(); }));
        const long long before = clock.elapsed();
        ASSERT_TRUE(serialSendChar('y', limit));
        ASSERT_TRUE(serialSendChar('z', limit));
        EXPECT_EQ(clock.elapsed(), before);
        EXPECT_EQ(waitForLineOrKey(static_cast<int>(heldMs) + 5000, false), WaitResult::kTimeout);
        EXPECT_EQ(clock.elapsed() - before, heldMs) << "the wait ends with the hold";
        EXPECT_EQ(partner().receive(2), "yz");
        EXPECT_FALSE(serialOutputHeld());
    }
    // A hold older than its limit holds nothing: the next send goes at once.
    partner().send("\x13");
    ASSERT_TRUE(eventually([] { return serialOutputHeld(); }));
    EXPECT_EQ(waitForLineOrKey(2500, false), WaitResult::kTimeout);
    ASSERT_TRUE(serialSendChar('w', 2));
    EXPECT_EQ(partner().receive(1), "w");
}

// A partner that takes nothing: the transmitter counts as never ready once it has made
// no progress for two seconds more than 1024 characters take at the line's speed.
TEST_F(SerialPortTest, LineThatTakesNothingFailsTheSendAfterTheStallLimit) {
    handPort1(kParityNone, true, 8);  // 1200 baud: 2 s + 8.533 s
    ASSERT_TRUE(serialOpen());
    FakeClock clock;
    const std::string block = letters(1024);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    long long took = -1;
    for (int i = 0; i < 1000 && took < 0; ++i) {
        const long long before = clock.elapsed();
        if (!serialSendBlock(bytes, 1024, 0)) took = clock.elapsed() - before;
    }
    EXPECT_EQ(took, 2000 + 1024 * 10 * 1000 / 1200);
    EXPECT_FALSE(serialLineGone()) << "a stalled line has not gone";
    EXPECT_EQ(output(), "");
    // The partner reads again: the line takes characters again.
    while (!partner().receiveFor(20).empty()) {
    }
    EXPECT_TRUE(serialSendChar('z', 0));
    EXPECT_EQ(partner().receive(1), "z");
}

// What is handed to the driver acts on what arrives from then on, also while the
// reader thread alone watches the line and nothing has been read since.
TEST_F(SerialPortTest, SettingsHandedOverActAtOnceOnWhatArrives) {
    ASSERT_TRUE(serialOpen());
    partner().send("a\x11");
    ASSERT_TRUE(settlesAt(1));
    EXPECT_EQ(takeAll(), "a");
    handPort1(kParityNone, false);
    partner().send("b\x11");
    ASSERT_TRUE(settlesAt(2)) << "XON is data without flow control";
    handPort1(kParityNone, true);
    partner().send("c\x11");
    ASSERT_TRUE(settlesAt(3));
    EXPECT_EQ(takeAll(),
              "b\x11"
              "c");
}

TEST_F(SerialPortTest, OpenAndCloseAreIdempotentAndCloseOnlyStopsCollecting) {
    serialClose();  // without an open: nothing happens
    ASSERT_TRUE(serialOpen());
    partner().send("abc");
    ASSERT_TRUE(settlesAt(3));
    ASSERT_TRUE(serialOpen());  // already collecting: the ring is not emptied
    EXPECT_EQ(serialWaiting(), 3);

    serialClose();
    serialClose();
    partner().send("xyz");
    poll(nullptr, 0, 50);
    EXPECT_EQ(serialWaiting(), 3) << "nothing is collected while closed";
    EXPECT_EQ(takeAll(), "abc") << "what was collected stays";
    EXPECT_GE(serialFd(), 0) << "the device stays open";

    // Opening again discards what the kernel held meanwhile.
    ASSERT_TRUE(serialOpen());
    partner().send("new");
    ASSERT_TRUE(settlesAt(3));
    EXPECT_EQ(takeAll(), "new");
}

// A pseudo-terminal takes any speed and runs at none of them.
TEST_F(SerialPortTest, APseudoTerminalsSpeedIsNotReal) {
    EXPECT_FALSE(serialSpeedIsReal()) << "no line open";
    ASSERT_TRUE(serialOpen());
    EXPECT_FALSE(serialSpeedIsReal());
}

// A taker that wants `want` characters and keeps them.
struct Taker {
    int want = 0;
    std::string got;
    static int take(void* context, const uint8_t* run, int n, bool* done) {
        Taker* t = static_cast<Taker*>(context);
        const int used = std::min(n, t->want - static_cast<int>(t->got.size()));
        t->got.append(reinterpret_cast<const char*>(run), static_cast<size_t>(used));
        *done = static_cast<int>(t->got.size()) == t->want;
        return used;
    }
};

// Puts `stream` in the kernel's buffer with the program's thread watching the line, and
// reads it straight into a buffer for a taker that wants `want` of it: the characters
// read that it leaves, however many, must come to the character path in their order
// (the ring holding only up to its XOFF mark), ahead of what comes after them.
// Returns the read's result; `taker` has what it took.
bool readRunOf(PtyLine& line, const std::string& stream, int want, Taker& taker) {
    waitForLineOrKey(1, false);  // the program watches the line: the reader keeps out
    int pending = 0;
    line.send(stream);
    EXPECT_TRUE(eventually([&] {
        ioctl(serialFd(), FIONREAD, &pending);
        return pending == static_cast<int>(stream.size());
    }));
    static uint8_t buffer[kLongestRead];
    taker.want = want;
    taker.got.clear();
    bool done = false;
    return serialReadRun(buffer, kLongestRead, Taker::take, &taker, &done);
}

TEST_F(SerialPortTest, ABulkReadLeavesWhatItDoesNotTakeInOrderWhereverItStops) {
    // NULs, XON and XOFF are dropped by both paths; the rest are 3000 letters and digits.
    std::string stream;
    for (int i = 0; i < 3300; ++i) {
        stream += static_cast<char>(i % 97 == 5 ? 0 : i % 101 == 7 ? 0x11 : 'A' + i % 43);
    }
    std::string data;
    for (char c : stream)
        if (c != 0 && c != 0x11) data += c;
    handPort1(kParityNone);
    ASSERT_TRUE(serialOpen());
    const int n = static_cast<int>(data.size());
    // How many the taker wants, and whether the reader thread takes the line back
    // before the program reads what was left.
    const std::pair<int, bool> cases[] = {
        {0, false},
        {1, true},
        {2, false},
        {511, false},
        {512, false},
        {kXoffThreshold - 1, false},
        {kXoffThreshold, false},
        {kXoffThreshold + 1, true},
        {kRxBufferSize, false},
        {3000, false},
        {n - 1, true},
        {n, false},
        {n + 1, false},
    };
    for (const auto& [want, readerTakesOver] : cases) {
        SCOPED_TRACE(testing::Message() << "the taker wants " << want);
        Taker taker;
        const bool more = readRunOf(partner(), stream, want, taker);
        EXPECT_EQ(more, want > n);
        EXPECT_EQ(taker.got, data.substr(0, static_cast<size_t>(std::min(want, n))));
        EXPECT_EQ(serialWaiting(), std::max(n - want, 0));
        // What the partner sends next comes after what was read ahead, also when the
        // reader thread takes the line back meanwhile.
        partner().send("next");
        if (readerTakesOver) sleepMilliseconds(120);
        std::string rest = takeAll();
        ASSERT_TRUE(eventually([&] {
            rest += takeAll();
            return rest.size() >= data.size() - taker.got.size() + 4;
        }));
        EXPECT_EQ(rest, data.substr(taker.got.size()) + "next");
        // A read ahead asks the partner to stop only when the program stops reading
        // (the reader thread then fills the ring, as it would from the kernel).
        serialResumeFlow();
        const std::string flow = partner().receiveFor(20);
        if (!readerTakesOver) {
            EXPECT_EQ(flow, "");
        }
    }
}

TEST_F(SerialPortTest, AFlushDiscardsWhatWasReadAhead) {
    handPort1(kParityNone);
    ASSERT_TRUE(serialOpen());
    Taker taker;
    readRunOf(partner(), letters(3000), 10, taker);
    EXPECT_EQ(serialWaiting(), 2990);
    serialFlushInput();
    EXPECT_EQ(serialWaiting(), 0);
    EXPECT_EQ(serialReadChar(), -1);
    partner().send("after");
    ASSERT_TRUE(settlesAt(5));
    EXPECT_EQ(takeAll(), "after");
}

TEST_F(SerialPortTest, FlushDiscardsTheRingAndWhatTheKernelHolds) {
    ASSERT_TRUE(serialOpen());
    partner().send("ring");
    ASSERT_TRUE(settlesAt(4));
    serialClose();
    partner().send("kernel");
    ASSERT_TRUE(eventually([] {
        int pending = 0;
        ioctl(serialFd(), FIONREAD, &pending);
        return pending == 6;
    }));
    serialFlushInput();
    int pending = -1;
    ioctl(serialFd(), FIONREAD, &pending);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(serialWaiting(), 0);
}

TEST_F(SerialPortTest, DeviceThatCannotBeOpenedIsNamedWithItsVariable) {
    const std::string pty = partner().devicePath();
    struct Case {
        int port;
        std::string device;
        std::string message;
    };
    const Case cases[] = {
        {1, "/nonexistent/ttyX",
         "\r\n?Cannot open /nonexistent/ttyX (DROVIK_PORT1): No such file or directory"},
        {2, "/dev/null", "\r\n?Cannot open /dev/null (DROVIK_PORT2): not a terminal"},
        // Port 2 on the device that port 1 holds.
        {2, pty, "\r\n?Cannot open " + pty + " (DROVIK_PORT2): in use by another program"},
    };
    for (const Case& c : cases) {
        serialReleaseAll();
        setenv("DROVIK_PORT1", pty.c_str(), 1);
        selectPort(1);
        if (c.port == 2) {
            ASSERT_TRUE(serialOpen());
        }
        setenv(c.port == 1 ? "DROVIK_PORT1" : "DROVIK_PORT2", c.device.c_str(), 1);
        selectPort(c.port);
        takeOutput();
        EXPECT_FALSE(serialOpen()) << c.device;
        EXPECT_EQ(serialFd(), -1) << "nothing is left half open";
        EXPECT_EQ(takeOutput(), c.message);
    }
    selectPort(1);
}

TEST_F(SerialPortTest, OpenDeviceIsLockedAgainstOtherPrograms) {
    ASSERT_TRUE(serialOpen());
    int fd = open(partner().devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {  // TIOCEXCL refuses the open itself, except to root
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    }
    serialReleaseAll();
    fd = open(partner().devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "released at the end";
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST_F(SerialPortTest, RawModeWhileOpenOriginalSettingsAfterRelease) {
    termios before;
    ASSERT_EQ(tcgetattr(partner().master(), &before), 0);  // the slave's settings
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_TRUE(serialOpen());
    termios t;
    ASSERT_EQ(tcgetattr(partner().master(), &t), 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CRTSCTS | HUPCL));
    EXPECT_TRUE(t.c_cflag & CLOCAL);

    serialReleaseAll();
    ASSERT_EQ(tcgetattr(partner().master(), &t), 0);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
    EXPECT_EQ(t.c_oflag, before.c_oflag);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
}

TEST_F(SerialPortTest, EverySpeedOfTheTableReachesTheDevice) {
    ASSERT_TRUE(serialOpen());
    for (int index = 0; index < kSpeedCount; ++index) {
        handPort1(kParityNone, true, index);
        LineNotes notes;
        EXPECT_TRUE(setBaudRate(notes)) << notes.text;
        int rate = lineSpeed(serialFd());
        EXPECT_TRUE(speedMatches(index, rate)) << speedText(index) << " read back as " << rate;
    }
    EXPECT_EQ(output(), "") << "no mismatch reported";

    // A speed set while the device is closed is given to it when it opens.
    serialReleaseAll();
    handPort1(kParityNone, true, 0);
    LineNotes notes;
    EXPECT_TRUE(setBaudRate(notes));
    ASSERT_TRUE(serialOpen());
    EXPECT_EQ(lineSpeed(serialFd()), 46);
}

TEST(SpeedTableTest, RatesAndTolerance) {
    struct Case {
        int index;
        int rate;
        bool matches;
    };
    const Case cases[] = {
        {0, 46, true},      {0, 45, true},       {0, 50, false},      {4, 134, true},
        {9, 1800, true},    {10, 2000, true},    {13, 9615, true},    {13, 9800, false},
        {15, 38400, true},  {16, 38400, false},  {8, 0, false},       {17, 115200, true},
        {20, 921600, true}, {20, 460800, false}, {21, 921600, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speedMatches(c.index, c.rate), c.matches) << c.index << " " << c.rate;
    EXPECT_STREQ(speedText(0), "45.5");
    EXPECT_STREQ(speedText(4), "134.5");
    EXPECT_STREQ(speedText(17), "115200");
    EXPECT_EQ(speedTenths(15), 384000);
    EXPECT_EQ(speedTenths(20), 9216000);
}

TEST(SpeedTableTest, ModeLineFields) {
    const char* const fields[kSpeedCount] = {
        "45.5", "  50", "  75", " 110", " 135", " 150", " 300", " 600", "1200", "1800", "2000",
        "2400", "4800", "9600", "19.2", "38.4", "57.6", "115K", "230K", "460K", "921K",
    };
    for (int index = 0; index < kSpeedCount; ++index)
        EXPECT_STREQ(speedField(index), fields[index]) << index;
    // A port that has no speed yet, and anything else outside the table.
    EXPECT_STREQ(speedField(0x0FFF), "Unk ");
    EXPECT_STREQ(speedField(kSpeedCount), "Unk ");
    EXPECT_STREQ(speedField(-1), "Unk ");
}

TEST_F(SerialPortTest, EachPortKeepsTheSettingsHandedToIt) {
    PtyLine second;
    setenv("DROVIK_PORT2", second.devicePath().c_str(), 1);
    LineSettings one, two;
    one.baudIndex = 8;
    one.parity = kParityEven;
    two.baudIndex = 13;
    two.parity = kParityOdd;
    LineNotes notes;
    serialSetLine(1, one, notes);
    serialSetLine(2, two, notes);
    ASSERT_TRUE(serialOpen());
    ASSERT_TRUE(serialSendChar('A', 0));
    selectPort(2);
    ASSERT_TRUE(serialOpen());
    EXPECT_EQ(lineSpeed(serialFd()), 9600);
    ASSERT_TRUE(serialSendChar('A', 0));
    EXPECT_EQ(hexBytes(second.receive(1)), "C1");
    selectPort(1);
    EXPECT_EQ(lineSpeed(serialFd()), 1200);
    EXPECT_EQ(hexBytes(partner().receive(1)), "41");
    serialReleaseAll();
}

TEST_F(SerialPortTest, BreakLastsAQuarterSecondAndCollectionGoesOn) {
    ASSERT_TRUE(serialOpen());
    long long start = monotonicMs();
    sendBreak();
    long long took = monotonicMs() - start;
    EXPECT_GE(took, 240);
    EXPECT_LT(took, 1000);
    partner().send("after");
    ASSERT_TRUE(settlesAt(5));
    EXPECT_EQ(takeAll(), "after");
}

TEST_F(SerialPortTest, LineThatHangsUpIsReportedOnceAndNothingSpins) {
    ASSERT_TRUE(serialOpen());
    partner().send("last");
    ASSERT_TRUE(settlesAt(4));
    partner().hangUp();
    ASSERT_TRUE(eventually([] { return serialLineGone(); }));
    EXPECT_EQ(takeAll(), "last") << "what came before the hang-up is still read";
    EXPECT_FALSE(serialSendChar('x', 0));
    EXPECT_TRUE(lineHasGone());
    const std::string out = takeOutput();
    const std::string message =
        "\r\n?The line " + partner().devicePath() + " (DROVIK_PORT1) has hung up";
    EXPECT_EQ(out, message) << "reported once";

    double cpu = processCpuMs();
    poll(nullptr, 0, 300);
    EXPECT_LT(processCpuMs() - cpu, 60) << "the reader must not spin on a dead descriptor";

    // A new device under the name is found by the next command.
    newLine();
    ASSERT_TRUE(serialOpen());
    EXPECT_FALSE(serialLineGone());
    partner().send("back");
    ASSERT_TRUE(settlesAt(4));
    EXPECT_EQ(takeAll(), "back");
}

}  // namespace
