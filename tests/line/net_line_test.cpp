// The serial driver on lines over the network: the test plays the partner on a
// loopback socket (a plain TCP partner, a program that connects to our listening
// port, or a serial server speaking telnet with the Com Port Control option).
#include "line/net_line.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/keyboard.h"
#include "line/modem_lines.h"
#include "line/serial_port.h"
#include "line/serial_speed.h"
#include "machine/line_notice.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "support/console_fixture.h"
#include "support/fake_clock.h"
#include "support/loopback.h"
#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

using namespace telnet;

// The test's state is the device string it put in the environment and the descriptor of the far
// end. A test that closes `partner` itself sets it back to -1, because a descriptor number closed
// twice may by then belong to something else.
class NetLineTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // serialClose() leaves the device open, so a full release is what lets a test start
        // without a line from an earlier one.
        serialReleaseAll();
    }
    void TearDown() override {
        // The driver gives up its end before the partner's descriptor is closed, so the teardown
        // does not look like a partner hanging up.
        serialReleaseAll();
        if (partner >= 0) close(partner);
        unsetenv("DROVIK_PORT1");
        ConsoleFixture::TearDown();
    }
    // The last argument makes setenv replace an earlier value, which the tests that go through
    // several devices in a loop rely on.
    static void useDevice(const std::string& device) { setenv("DROVIK_PORT1", device.c_str(), 1); }
    // The speed is an index into the speed table, not a rate: 11 is 2400 baud, 13 is 9600 and 14
    // is 19200. Settings not named here keep the defaults of LineSettings.
    static void handPort1(int baudIndex, uint8_t parity = kParityNone) {
        LineSettings s;
        s.baudIndex = baudIndex;
        s.parity = parity;
        LineNotes notes;
        serialSetLine(1, s, notes);
        tellLineNotes(notes);  // as the settings side says them
    }
    // Reads until serialReadChar() gives a negative result, so it takes what has been collected so
    // far and does not wait for more. Callers first wait for the expected count with eventually().
    static std::string takeAll() {
        std::string s;
        for (int c = serialReadChar(); c >= 0; c = serialReadChar()) s += static_cast<char>(c);
        return s;
    }
    // Opens a tcp: line to a listener of the test's; `partner` is the far end.
    void openTcp(LoopbackListener& listener) {
        device = "tcp:127.0.0.1:" + std::to_string(listener.port());
        useDevice(device);
        // One thread is enough here: the kernel completes a connection to a listening socket
        // before accept() is called, so the open can return first. A failed ASSERT leaves this
        // helper but not the test that called it.
        ASSERT_TRUE(serialOpen()) << visible(output());
        partner = listener.accept();
        ASSERT_GE(partner, 0);
    }

    std::string device;
    int partner = -1;
};

// The kind follows from the prefix with its colon, so "tcpfile" is a terminal device, while
// "tcp:2000" is a TCP line with a bad address. Port 0 is accepted for listen: but refused for
// tcp:, 65535 is the highest port, and listen: with a port alone gets the loopback address.
TEST(NetAddressTest, DeviceStringsAndTheirAddresses) {
    struct Case {
        const char* device;
        LineKind kind;
        // Whether parseNetAddress() accepts the string; the kind is checked even when it does not.
        bool valid;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", LineKind::kTty, false, "", ""},
        {"tcpfile", LineKind::kTty, false, "", ""},
        {"tcp:localhost:2000", LineKind::kTcp, true, "localhost", "2000"},
        {"tcp:10.0.0.7:65535", LineKind::kTcp, true, "10.0.0.7", "65535"},
        {"tcp:[::1]:23", LineKind::kTcp, true, "::1", "23"},
        {"rfc2217:server.example:7000", LineKind::kRfc2217, true, "server.example", "7000"},
        {"listen:2000", LineKind::kListen, true, "127.0.0.1", "2000"},
        {"listen:0", LineKind::kListen, true, "127.0.0.1", "0"},
        {"listen:0.0.0.0:2000", LineKind::kListen, true, "0.0.0.0", "2000"},
        {"listen:[::]:2000", LineKind::kListen, true, "::", "2000"},
        {"tcp:2000", LineKind::kTcp, false, "", ""},
        {"tcp:host:", LineKind::kTcp, false, "", ""},
        {"tcp::2000", LineKind::kTcp, false, "", ""},
        {"tcp:host:0", LineKind::kTcp, false, "", ""},
        {"tcp:host:65536", LineKind::kTcp, false, "", ""},
        {"tcp:host:20x0", LineKind::kTcp, false, "", ""},
        {"rfc2217:host", LineKind::kRfc2217, false, "", ""},
        {"listen:", LineKind::kListen, false, "", ""},
        {"listen::2000", LineKind::kListen, false, "", ""},
        {"listen:port", LineKind::kListen, false, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lineKindOf(c.device), c.kind) << c.device;
        // Terminal devices have no address, so the parser is not tried on them.
        if (c.kind == LineKind::kTty) continue;
        NetAddress a;
        ASSERT_EQ(parseNetAddress(c.device, &a), c.valid) << c.device;
        // After a refusal the contents of the address are not looked at, so the empty strings in
        // the table are placeholders and not expected results.
        if (!c.valid) continue;
        EXPECT_STREQ(a.host, c.host) << c.device;
        EXPECT_STREQ(a.port, c.port) << c.device;
    }
}

TEST_F(NetLineTest, TcpLineCarriesEveryByteAndKeepsTheLineRules) {
    LoopbackListener listener;
    openTcp(listener);
    // Starting from 0 makes the check below fail if getsockopt() itself fails and writes nothing.
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    getsockopt(serialFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    EXPECT_NE(noDelay, 0) << "a packet must leave at once";

    // Every byte value once, among them 0, XON, XOFF and 255, the one a telnet line would have to
    // double.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    ASSERT_TRUE(serialSendBlock(reinterpret_cast<const uint8_t*>(all.data()), 256, 0));
    EXPECT_EQ(hexBytes(receiveFor(partner, 2000, 256)), hexBytes(all)) << "no telnet escaping";

    // What arrives is handled as on a terminal line: NUL dropped, XON and XOFF acted on.
    sendAll(partner, bytesOf({'a', 0, 0x13, 'b', 0x11, 0xFF}));
    // Six bytes were sent and three remain: NUL, 0x13 and 0x11 never count as waiting characters.
    ASSERT_TRUE(eventually([] { return serialWaiting() == 3; }));
    EXPECT_EQ(hexBytes(takeAll()), hexBytes(bytesOf({'a', 'b', 0xFF})));
    // The XON came after the XOFF in the same data, so the hold it began is over again.
    EXPECT_FALSE(serialOutputHeld());

    // Speed and parity are the program's bookkeeping: nothing reaches the partner but
    // the characters, with the parity the program puts in bit 7.
    EXPECT_FALSE(serialSpeedIsReal());
    // Mark parity sets bit 7, so 'A' (0x41) must arrive as 0x41 + 0x80 = 0xC1. Any byte sent on
    // account of the new speed would show up beside it in the check below.
    handPort1(13, kParityMark);
    LineNotes notes;
    EXPECT_TRUE(setBaudRate(notes));
    EXPECT_STREQ(notes.text, "");
    const uint8_t a = 'A';
    ASSERT_TRUE(serialSendBlock(&a, 1, 0));
    EXPECT_EQ(hexBytes(receiveFor(partner, 300)), "C1");
}

// The refusal must leave no trace on either side: no output from the driver and no byte at the
// partner.
TEST_F(NetLineTest, BreakOnAPlainConnectionIsNotAvailableAndSendsNothing) {
    LoopbackListener listener;
    openTcp(listener);
    takeOutput();
    // Each time: the caller says so where the user sees it.
    EXPECT_EQ(sendBreak(), BreakResult::kNotAvailable);
    EXPECT_EQ(sendBreak(), BreakResult::kNotAvailable);
    EXPECT_EQ(takeOutput(), "");
    char name[300];
    serialLineName(name, sizeof name);
    // The name joins the device string and the variable it came from, the same form the messages
    // about the line use.
    EXPECT_EQ(std::string(name), device + " (DROVIK_PORT1)");
    EXPECT_EQ(receiveFor(partner, 100), "");
}

// How a connection that ends is reported: with the host's reason when there is one,
// and as a connection never made when it was reset before anything came (what a proxy
// that accepted it for a partner it cannot reach does).
TEST_F(NetLineTest, AnEndedConnectionSaysHowItEnded) {
    struct Case {
        const char* what;
        const char* sent;  // what the partner sends first
        bool reset;        // the partner resets the connection instead of closing it
        // A format whose %s takes the device string, which is not known beforehand since each
        // round has a listener, and so a port, of its own.
        const char* message;
    } cases[] = {
        {"closed", "hi", false, "\r\n?The line %s (DROVIK_PORT1) has hung up"},
        {"closed at once", "", false, "\r\n?The line %s (DROVIK_PORT1) has hung up"},
        {"reset after data", "hi", true,
         "\r\n?The line %s (DROVIK_PORT1) has hung up: Connection reset by peer"},
        {"reset at once", "", true,
         "\r\n?The connection to %s (DROVIK_PORT1) could not be made: Connection reset by peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackListener listener;
        openTcp(listener);
        takeOutput();
        if (*c.sent != '\0') {
            sendAll(partner, c.sent);
            // The 2 is the length of "hi"; a case that sends text of another length needs this
            // count changed too.
            ASSERT_TRUE(eventually([&] { return serialWaiting() == 2; }));
            EXPECT_EQ(takeAll(), c.sent);
        }
        if (c.reset) {
            // Lingering switched on with a time of zero makes close() drop the connection with a
            // reset instead of the orderly end a plain close() gives.
            const linger abort{1, 0};
            setsockopt(partner, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(partner);
        // Keeps TearDown() from closing the descriptor again, also when a later check ends the
        // test early.
        partner = -1;
        EXPECT_EQ(waitForLineOrKey(5000, false), WaitResult::kLineGone);
        EXPECT_TRUE(serialLineGone());
        char message[400];
        std::snprintf(message, sizeof message, c.message, device.c_str());
        EXPECT_EQ(visible(takeOutput()), visible(message));
        // The next round connects to a new listener on another port, so this line must be given up
        // completely and not just closed.
        serialReleaseAll();
    }
}

// Follows one device string through three connections: the first ends after sending data, the
// second ends while the line is closed, and the third must come up clean. The listener lives
// through the whole test, so each reopening reaches the same port.
TEST_F(NetLineTest, DroppedConnectionIsReportedOnceAndTheNextOpenConnectsAgain) {
    LoopbackListener listener;
    openTcp(listener);
    sendAll(partner, "last");
    ASSERT_TRUE(eventually([] { return serialWaiting() == 4; }));
    close(partner);
    partner = -1;
    EXPECT_EQ(waitForLineOrKey(-1, false), WaitResult::kLine) << "what came first is read first";
    takeOutput();
    // The end may already be known when the last character has been taken: the report
    // then comes from that take, else from the wait. Either way it comes once.
    EXPECT_EQ(takeAll(), "last");
    EXPECT_EQ(waitForLineOrKey(5000, false), WaitResult::kLineGone);
    EXPECT_FALSE(serialSendChar('x', 0));
    EXPECT_TRUE(serialLineGone());
    EXPECT_EQ(takeOutput(), "\r\n?The line " + device + " (DROVIK_PORT1) has hung up");

    // Compares processor time with waiting time: a thread looping on the ended connection would
    // use up to the full 300 ms, while one that sleeps stays far below 60.
    const double cpu = processCpuMs();
    poll(nullptr, 0, 300);
    EXPECT_LT(processCpuMs() - cpu, 60) << "nothing may spin on a closed connection";

    serialClose();
    ASSERT_TRUE(serialOpen()) << visible(output());
    partner = listener.accept();
    ASSERT_GE(partner, 0);
    sendAll(partner, "back");
    EXPECT_EQ(waitForLineOrKey(2000, false), WaitResult::kLine);
    ASSERT_TRUE(eventually([] { return serialWaiting() == 4; }));
    EXPECT_EQ(takeAll(), "back");

    // A connection that ends between two commands: the next one says so and connects.
    serialClose();
    close(partner);
    partner = -1;
    takeOutput();
    // The open succeeds although it prints a message: the message concerns the old connection, and
    // the new one is already made.
    ASSERT_TRUE(serialOpen());
    EXPECT_EQ(takeOutput(), "\r\n?The line " + device + " (DROVIK_PORT1) has hung up");
    partner = listener.accept();
    ASSERT_GE(partner, 0);
    EXPECT_FALSE(serialLineGone());
}

// More than the room for held output: the send waits for the end of the hold, as a
// transmitter would, then everything goes in its order. (A connection over the
// loopback takes all of the room's worth while the partner reads nothing, which a
// pseudo-terminal does not.)
TEST_F(NetLineTest, OutputBeyondTheRoomForHeldOutputWaitsForTheHold) {
    LoopbackListener listener;
    openTcp(listener);
    FakeClock clock;
    // An XOFF with no XON after it, so the hold can end only by the time limit passed with each
    // send, here 2 seconds.
    sendAll(partner, "\x13");
    ASSERT_TRUE(eventually([] { return serialOutputHeld(); }));
    std::string first;
    // Leaves 20 places free in the room for held output. The 40 characters of the second block
    // therefore do not fit, while this first block does.
    for (int i = 0; i < kHeldOutputRoom - 20; ++i) first += static_cast<char>('a' + i % 26);
    const std::string second(40, '#');
    ASSERT_TRUE(serialSendBlock(reinterpret_cast<const uint8_t*>(first.data()),
                                static_cast<int>(first.size()), 2));
    // The clock is a fake one, so 0 means that the first send did not wait at all.
    EXPECT_EQ(clock.elapsed(), 0);
    ASSERT_TRUE(serialSendBlock(reinterpret_cast<const uint8_t*>(second.data()), 40, 2));
    // The second send waited out the whole limit of 2 seconds, which is 2000 ms on this clock.
    EXPECT_EQ(clock.elapsed(), 2000);
    EXPECT_EQ(receiveFor(partner, 2000, first.size() + second.size()), first + second);
}

TEST_F(NetLineTest, LinesThatCannotBeHadAreNamedWithTheReason) {
    // A port nobody listens on, so the loopback refuses the connection at once and the case needs
    // no partner.
    const int unused = freeLoopbackPort();
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(unused);
    struct Case {
        std::string device;
        std::string why;
    };
    const Case cases[] = {
        {refused, "Connection refused"},
        {"tcp:host", "expected tcp:HOST:PORT"},
        {"rfc2217:host:x", "expected rfc2217:HOST:PORT"},
        {"listen:", "expected listen:PORT or listen:ADDRESS:PORT"},
    };
    for (const Case& c : cases) {
        useDevice(c.device);
        EXPECT_FALSE(serialOpen()) << c.device;
        // The reason is the system's own text when connecting failed, and the expected form of the
        // device string when the address could not be parsed.
        EXPECT_EQ(takeOutput(), "\r\n?Cannot open " + c.device + " (DROVIK_PORT1): " + c.why);
        EXPECT_LT(serialFd(), 0);
    }
}

TEST_F(NetLineTest, ListeningLineTakesOnePartnerOnTheLoopbackAddress) {
    const int port = freeLoopbackPort();
    device = "listen:" + std::to_string(port);
    useDevice(device);
    std::atomic<int> far{-1};
    // serialOpen() does not return until a partner has come, so the partner must connect from a
    // thread of its own.
    std::thread partnerThread([&] {
        far = connectLoopback(port);
        if (far >= 0) sendAll(far, "hello");
    });
    const bool opened = serialOpen();
    // The join comes before any ASSERT: leaving the test with a thread still joinable would end
    // the whole program. It also makes the final value of `far` available.
    partnerThread.join();
    partner = far;
    ASSERT_TRUE(opened) << visible(output());
    EXPECT_EQ(output(), "\r\nWaiting for a connection on 127.0.0.1:" + std::to_string(port) +
                            " (Ctrl-C gives up)\r\x1bK");
    EXPECT_EQ(waitForLineOrKey(2000, false), WaitResult::kLine);
    ASSERT_TRUE(eventually([] { return serialWaiting() == 5; }));
    EXPECT_EQ(takeAll(), "hello") << "what the partner sent first is kept";
    // A second connection attempt must fail, which shows that the listening socket was closed once
    // the first partner had been taken.
    EXPECT_LT(connectLoopback(port, 0), 0) << "nothing listens while a partner is there";
    EXPECT_FALSE(serialSpeedIsReal());
}

// The partner that left between two commands is reported before the wait for the next
// one begins, not once it has come.
TEST_F(NetLineTest, ListeningLineSaysThePartnerLeftBeforeItWaitsAgain) {
    const int port = freeLoopbackPort();
    device = "listen:" + std::to_string(port);
    useDevice(device);
    // Opens the line while a thread connects to it, and is true only if both ends came up. The
    // thread writes to the local `far`, so it must be joined before the lambda returns.
    auto openWithPartner = [&] {
        std::atomic<int> far{-1};
        std::thread partnerThread([&] { far = connectLoopback(port); });
        const bool opened = serialOpen();
        partnerThread.join();
        partner = far;
        return opened && partner >= 0;
    };
    ASSERT_TRUE(openWithPartner()) << visible(output());
    // Closing the line first and the partner second puts the partner's departure between two
    // commands, the case under test.
    serialClose();
    close(partner);
    partner = -1;
    // Drops the waiting notice of the first open, so that the comparison at the end sees the
    // output of the second open alone.
    takeOutput();
    ASSERT_TRUE(openWithPartner()) << visible(output());
    EXPECT_EQ(visible(output()), visible("\r\n?The line " + device + " (DROVIK_PORT1) has hung up" +
                                         "\r\nWaiting for a connection on 127.0.0.1:" +
                                         std::to_string(port) + " (Ctrl-C gives up)\r\x1bK"));
}

TEST_F(NetLineTest, CtrlCGivesUpWaitingForAPartner) {
    device = "listen:" + std::to_string(freeLoopbackPort());
    useDevice(device);
    // The keys are queued before the open, so the wait finds them without a second thread. The 'x'
    // stands ahead of Ctrl-C to show that giving up does not swallow it.
    typeKeys("x\x03");
    EXPECT_FALSE(serialOpen());
    // Searched for and not compared whole, because other output, such as the notice that the line
    // is waiting, may come before it.
    EXPECT_NE(output().find("\r\n?Cannot open " + device + " (DROVIK_PORT1): no partner connected"),
              std::string::npos)
        << visible(output());
    EXPECT_LT(serialFd(), 0);
    EXPECT_EQ(pollKey(), 'x') << "other keys typed meanwhile stay for the program";
}

// A serial server speaking telnet with the Com Port Control option, in a thread: it
// agrees what we ask, answers each command with the value asked for (or with the
// rate `answerRate`, when set), and keeps the data and the commands it received.
class FakeSerialServer {
  public:
    // One command as received: its code and its value bytes joined into one number, highest byte
    // first.
    struct Command {
        int code;
        uint32_t value;
    };
    // A rate of 0 means that the server confirms whatever is asked. The thread starts in the
    // constructor's body, when the members it uses, `thread_` being the last of them, have all
    // been set up.
    explicit FakeSerialServer(uint32_t answerRate = 0) : answerRate_(answerRate) {
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the descriptor is closed, since run() may still be receiving on
    // it. That takes about one 20 ms receive, or up to the 5 seconds of the accept if nobody ever
    // connected.
    ~FakeSerialServer() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return listener_.port(); }
    std::string data() {
        std::lock_guard<std::mutex> g(lock_);
        return data_;
    }
    std::vector<Command> commands() {
        std::lock_guard<std::mutex> g(lock_);
        return commands_;
    }
    // Sends the bytes exactly as given, so the caller must double 255 and frame commands itself.
    // It first waits until the server thread has accepted a connection.
    void send(const std::string& wire) {
        while (fd_ < 0 && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sendAll(fd_, wire);
    }

  private:
    void run() {
        fd_ = listener_.accept(5000);
        if (fd_ < 0) return;
        // The server opens the negotiation itself as soon as it has a connection, without waiting
        // to be asked.
        sendAll(fd_, bytesOf({kIac, kDo, kBinary, kIac, kDo, kComPort, kIac, kWill, kBinary, kIac,
                              kWill, kSuppressGoAhead}));
        // The command text and the state are kept outside the loop, because a telnet sequence may
        // be split over two receives.
        std::string sub;
        enum { kData, kIac1, kVerb, kSub, kSubIac } state = kData;
        while (!stop_) {
            // The short wait lets the loop notice `stop_` soon, even when the line is silent.
            const std::string got = receiveFor(fd_, 20);
            // Taken after the receive, so data() and commands() are not kept waiting while nothing
            // comes. It stays held through answer(), which must therefore not lock again.
            std::lock_guard<std::mutex> g(lock_);
            for (char ch : got) {
                // Where char is signed, 0xFF would be -1 and never equal the telnet codes, so the
                // comparisons use the unsigned value.
                const uint8_t b = static_cast<uint8_t>(ch);
                switch (state) {
                    case kData:
                        if (b == kIac) {
                            state = kIac1;
                        } else {
                            data_ += ch;
                        }
                        break;
                    case kIac1:
                        state = kData;
                        // A doubled 255 is one data byte. This test has to come before the one for
                        // option verbs, because 255 is also not less than kWill.
                        if (b == kIac) {
                            data_ += ch;
                        } else if (b >= kWill) {
                            state = kVerb;
                        } else if (b == kSb) {
                            sub.clear();
                            state = kSub;
                        }
                        break;
                    case kVerb:
                        // The byte after a verb names the option; it is dropped without a reply,
                        // which is enough for this test server.
                        state = kData;
                        break;
                    case kSub:
                        if (b == kIac) {
                            state = kSubIac;
                        } else {
                            sub += ch;
                        }
                        break;
                    case kSubIac:
                        // Inside a command too, 255 is sent twice and counts once; any other byte
                        // after IAC is taken as the end of the command.
                        if (b == kIac) {
                            sub += ch;
                            state = kSub;
                        } else {
                            answer(sub);
                            state = kData;
                        }
                        break;
                }
            }
        }
    }
    // Byte 0 of the command is the option, byte 1 the code and the rest the value. The caller
    // holds `lock_`, which protects the list added to here.
    void answer(const std::string& sub) {
        if (sub.size() < 2 || static_cast<uint8_t>(sub[0]) != kComPort) return;
        uint32_t value = 0;
        // Each step moves the value up by one byte and adds the next: 9600 arrives as 00 00 25 80,
        // giving 0x25 = 37 and then 37 * 256 + 128 = 9600.
        for (size_t i = 2; i < sub.size(); ++i) value = value << 8 | static_cast<uint8_t>(sub[i]);
        const int code = static_cast<uint8_t>(sub[1]);
        commands_.push_back({code, value});
        std::string reply = sub;
        // The answer repeats the command with its code raised by kServerOffset, which marks it as
        // coming from the server.
        reply[1] = static_cast<char>(code + kServerOffset);
        if (code == kSetBaudRate && answerRate_ != 0) {
            reply = sub.substr(0, 2);
            reply[1] = static_cast<char>(code + kServerOffset);
            // Replaces the value asked for with four bytes, highest first: 1200 goes out as 00 00
            // 04 B0.
            for (int shift = 24; shift >= 0; shift -= 8)
                reply += static_cast<char>(answerRate_ >> shift);
        }
        std::string wire = bytesOf({kIac, kSb});
        for (char c : reply) {
            wire += c;
            // A 255 inside the answer is doubled, or the receiver would take it for the start of
            // the closing sequence.
            if (static_cast<uint8_t>(c) == kIac) wire += c;
        }
        sendAll(fd_, wire + bytesOf({kIac, kSe}));
    }

    LoopbackListener listener_;
    uint32_t answerRate_;
    // Atomic because the destructor sets it while the server thread reads it without the lock, as
    // is also the case with `fd_`.
    std::atomic<bool> stop_{false};
    std::atomic<int> fd_{-1};
    // Guards `data_` and `commands_`, which the server thread fills while the test copies them.
    std::mutex lock_;
    std::string data_;
    std::vector<Command> commands_;
    std::thread thread_;
};

using Commands = std::vector<std::pair<int, uint32_t>>;
// Turns the commands into pairs, which can be compared with == and written as braced lists;
// Command has no comparison of its own.
Commands pairsOf(const std::vector<FakeSerialServer::Command>& list) {
    Commands out;
    for (const auto& c : list) out.push_back({c.code, c.value});
    return out;
}

TEST_F(NetLineTest, SerialServerGetsThePortSettingsAndTheDataArrivesUnchanged) {
    FakeSerialServer server;
    device = "rfc2217:127.0.0.1:" + std::to_string(server.port());
    useDevice(device);
    // Handed over before the open, so these settings must reach the server as part of opening the
    // line.
    handPort1(13);  // 9600 baud
    ASSERT_TRUE(serialOpen()) << visible(output());
    EXPECT_EQ(output(), "") << "the server did all that was asked";
    EXPECT_TRUE(serialSpeedIsReal()) << "the server's port runs at the speed";
    // Read without waiting: the server records a command before answering it, so all five must be
    // there by the time the open returns.
    EXPECT_EQ(pairsOf(server.commands()), (Commands{{kSetBaudRate, 9600},
                                                    {kSetDataSize, 8},
                                                    {kSetParity, kRemoteParityNone},
                                                    {kSetStopSize, 1},
                                                    {kSetControl, kControlNoFlow}}));

    // 255 is doubled on the way and undoubled by the server; CR needs no NUL in binary.
    const std::string out = bytesOf({0xFF, 'a', '\r', 0, 0xFF, 0xFF});
    ASSERT_TRUE(serialSendBlock(reinterpret_cast<const uint8_t*>(out.data()), 6, 0));
    // The server receives in its own thread, so its data is waited for. Using >= lets surplus
    // bytes through to the comparison below, where they show.
    ASSERT_TRUE(eventually([&] { return server.data().size() >= out.size(); }));
    EXPECT_EQ(hexBytes(server.data()), hexBytes(out));

    // What the server sends: 255 doubled, commands between the data taken out.
    server.send(
        bytesOf({'x', kIac, kIac, 'y', kIac, kSb, kComPort, 107, 0x30, kIac, kSe, 'z', kIac, 241}));
    ASSERT_TRUE(eventually([] { return serialWaiting() == 4; }));
    EXPECT_EQ(hexBytes(takeAll()), hexBytes(bytesOf({'x', 0xFF, 'y', 'z'})));

    // A later speed and parity are passed on; the program still makes the parity too.
    handPort1(11, kParityEven);  // 2400 baud
    LineNotes notes;
    EXPECT_TRUE(setBaudRate(notes));
    EXPECT_STREQ(notes.text, "");
    EXPECT_EQ(output(), "");
    Commands all = pairsOf(server.commands());
    // Skips the five commands of the open. With parity the character has 7 data bits, so the size
    // changes along with the parity, and the stop size, which stays the same, is not sent again.
    EXPECT_EQ(Commands(all.begin() + 5, all.end()),
              (Commands{{kSetDataSize, 7}, {kSetParity, kRemoteParityEven}, {kSetBaudRate, 2400}}));

    sendBreak();
    // Ten is the five commands of the open, the three of the new settings and the two of the
    // break.
    ASSERT_TRUE(eventually([&] { return server.commands().size() == 10; }));
    all = pairsOf(server.commands());
    EXPECT_EQ(Commands(all.begin() + 8, all.end()),
              (Commands{{kSetControl, kControlBreakOn}, {kSetControl, kControlBreakOff}}));
}

// DTR and RTS of the server's real port, through its SET-CONTROL command: a pulse is
// the line off, then on again.
TEST_F(NetLineTest, ModemLinesGoToTheSerialServerAsSetControl) {
    FakeSerialServer server;
    device = "rfc2217:127.0.0.1:" + std::to_string(server.port());
    useDevice(device);
    ASSERT_TRUE(serialOpen()) << visible(output());
    const struct {
        ModemLine line;
        ModemChange change;
        Commands sent;
    } cases[] = {
        {ModemLine::kDtr, ModemChange::kDrop, {{kSetControl, kControlDtrOff}}},
        {ModemLine::kDtr, ModemChange::kRaise, {{kSetControl, kControlDtrOn}}},
        {ModemLine::kDtr,
         ModemChange::kPulse,
         {{kSetControl, kControlDtrOff}, {kSetControl, kControlDtrOn}}},
        {ModemLine::kRts, ModemChange::kDrop, {{kSetControl, kControlRtsOff}}},
        {ModemLine::kRts, ModemChange::kRaise, {{kSetControl, kControlRtsOn}}},
        {ModemLine::kRts,
         ModemChange::kPulse,
         {{kSetControl, kControlRtsOff}, {kSetControl, kControlRtsOn}}},
    };
    for (const auto& c : cases) {
        // Counting first lets each case look at its own commands alone, after those of the open
        // and of the earlier cases.
        const size_t before = server.commands().size();
        EXPECT_EQ(serialModemLine(c.line, c.change), ModemResult::kDone);
        ASSERT_TRUE(eventually([&] { return server.commands().size() == before + c.sent.size(); }));
        const Commands all = pairsOf(server.commands());
        // The exact comparison checks the order as well, which for a pulse must be off before on.
        EXPECT_EQ(Commands(all.begin() + static_cast<long>(before), all.end()), c.sent);
    }
    EXPECT_EQ(output(), "");
}

// A plain connection and a pseudo-terminal have no modem control lines: nothing is
// sent, and the caller says so.
TEST_F(NetLineTest, ModemLinesAreNotAvailableOnAConnectionOrAPseudoTerminal) {
    LoopbackListener listener;
    openTcp(listener);
    for (ModemChange change : {ModemChange::kRaise, ModemChange::kDrop, ModemChange::kPulse})
        EXPECT_EQ(serialModemLine(ModemLine::kDtr, change), ModemResult::kNotAvailable);
    EXPECT_EQ(receiveFor(partner, 100), "");
    // Both halves use port 1, so the connection is released before the variable names the
    // pseudo-terminal.
    serialReleaseAll();

    PtyLine pty;
    useDevice(pty.devicePath());
    ASSERT_TRUE(serialOpen()) << visible(output());
    for (ModemLine line : {ModemLine::kDtr, ModemLine::kRts})
        EXPECT_EQ(serialModemLine(line, ModemChange::kPulse), ModemResult::kNotAvailable);
    EXPECT_EQ(pty.receiveFor(100), "");
    EXPECT_EQ(takeOutput(), "");
}

TEST_F(NetLineTest, ServerThatKeepsAnotherSpeedIsReported) {
    // This server answers 1200 to every speed it is asked for, so both requests below end in a
    // mismatch.
    FakeSerialServer server(1200);
    device = "rfc2217:127.0.0.1:" + std::to_string(server.port());
    useDevice(device);
    handPort1(13);
    // A speed the server does not take is reported but does not make the open fail.
    ASSERT_TRUE(serialOpen());
    EXPECT_EQ(output(), "\r\n?" + device + " (DROVIK_PORT1) runs at 1200 baud, not 9600");
    takeOutput();
    handPort1(14);
    LineNotes notes;
    // During the open the mismatch was printed; here it comes back in `notes`, and the caller
    // decides where to show it.
    EXPECT_TRUE(setBaudRate(notes));  // the server's answer is a notice
    EXPECT_EQ(notes.text, "\r\n?" + device + " (DROVIK_PORT1) runs at 1200 baud, not 19200");
    EXPECT_EQ(output(), "") << "the line prints nothing";
}

}  // namespace
