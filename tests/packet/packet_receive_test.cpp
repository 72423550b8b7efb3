// Receiving packets: collecting and parsing lines, the keys read while waiting, the
// time-outs with their midnight rule, and a partner that answers what we send.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/host_terminal.h"
#include "host/clock.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/port_line.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/forked_child.h"
#include "support/packet_partner.h"
#include "support/packet_reference.h"
#include "support/serial_line.h"

namespace {

// The record of the transfer the tests work on, made afresh for each test.
Transfer transfer;

// A packet is start, LEN, SEQ, type, data, check and end, with numbers sent as characters 32
// higher. pkt('Y', 0, "", 1) is \x01, '#', space, 'Y', '>' and \r: LEN 3 covers SEQ, type and
// check. The codes 35 + 32 + 89 sum to 156, whose top two bits (2) are added back, and the low six
// bits of 158 are 30, sent as '>'.
std::string pkt(char type, int seq, const std::string& data, int check) {
    return referencePacket(type, seq, data, check);
}

class PacketReceiveTest : public SerialLineFixture {
  protected:
    void SetUp() override {
        SerialLineFixture::SetUp();
        transfer = Transfer{};
        // A broken reader fails after a few seconds instead of hanging the test.
        sessionFlags.timerOn = 1;
        transfer.params.sendTimeout = 3;
        ASSERT_TRUE(serialOpen());
    }
    void TearDown() override {
        setTimeOfDayForTest(nullptr);
        SerialLineFixture::TearDown();
    }
    /// Sends `bytes` after `delayMs` from a second thread, as a partner would.
    std::thread sendLater(std::string bytes, int delayMs) {
        return std::thread([this, bytes, delayMs] {
            poll(nullptr, 0, delayMs);
            partner().send(bytes);
        });
    }
    static std::string receivedData() {
        return std::string(reinterpret_cast<const char*>(transfer.packet.data),
                           transfer.packet.dataLength);
    }
};

TEST_F(PacketReceiveTest, LinesAreCollectedAndParsedByTheRules) {
    const std::string y1 = pkt('Y', 0, "", 1);
    const std::string longLine = "\x01" + std::string(130, 'x') + "\r";
    std::string full = pkt('D', 1, std::string(115, 'd'), 1);  // exactly 121 characters
    ASSERT_EQ(full.size(), 121u);
    std::string tooLong = full;
    tooLong.insert(5, "d");  // 122 characters
    tooLong[1] = static_cast<char>(tooLong[1] + 1);

    struct Case {
        const char* what;
        std::string line;
        uint8_t blockCheck = 1;
        uint8_t lastSent = 'S';
        uint8_t localEcho = 0;
        char type = 0;  // 0: receivePacket fails
        int seq = 0;
        std::string data;
        uint8_t blockCheckAfter = 1;  // the check a packet read was verified with
    };
    const Case cases[] = {
        {"empty data, 1-character check", y1, 1, 'S', 0, 'Y', 0, ""},
        {"2-character check", pkt('D', 5, "abc", 2), 2, 'S', 0, 'D', 5, "abc", 2},
        {"3-character check", pkt('D', 5, "abc", 3), 3, 'S', 0, 'D', 5, "abc", 3},
        {"noise before the start", "noise\r" + y1, 1, 'S', 0, 'Y', 0, ""},
        {"second start-of-packet", "\x01#!Zjunk" + y1, 1, 'S', 0, 'Y', 0, ""},
        {"line of 5 characters ignored", "\x01# Y\r" + pkt('N', 3, "", 1), 1, 'S', 0, 'N', 3, ""},
        {"own echo dropped", pkt('D', 2, "ab", 1) + y1, 1, 'D', 0, 'Y', 0, ""},
        {"echo kept with local echo", pkt('D', 2, "ab", 1), 1, 'D', 1, 'D', 2, "ab"},
        {"S always has a 1-character check", pkt('S', 0, "~* @-#Y1", 1), 3, 'Y', 0, 'S', 0,
         "~* @-#Y1", 1},
        {"N length gives the CRC", pkt('N', 9, "", 3), 1, 'S', 0, 'N', 9, "", 3},
        {"N length 4 is no check type", "\x01&)N1234\r", 1, 'S', 0, 0, 0, "", 1},
        {"damaged N still sets its check", "\x01%)N!!!\r", 1, 'S', 0, 0, 0, "", 3},
        {"bad check", "\x01# Y?\r", 1, 'S', 0, 0, 0, "", 1},
        {"LEN promises more than the line holds", "\x01*%Dab\r", 1, 'S', 0, 0, 0, "", 1},
        {"LEN too small for its check", "\x01\" Yab\r", 1, 'S', 0, 0, 0, "", 1},
        {"characters after the check ignored", "\x01# Y>extra\r", 1, 'S', 0, 'Y', 0, ""},
        {"SEQ is not reduced", pkt('Y', 94, "", 1), 1, 'S', 0, 'Y', 94, ""},
        {"line of 121 characters", full, 1, 'S', 0, 'D', 1, std::string(115, 'd')},
        {"line of 122 characters is lost", tooLong + y1, 1, 'S', 0, 'Y', 0, ""},
        {"overlong line, then a packet", "\x01" + std::string(200, 'x') + y1, 1, 'S', 0, 'Y', 0,
         ""},
        {"overlong line alone", longLine, 1, 'S', 0, 0, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serialFlushInput();
        transfer.packet.lastSentType = c.lastSent;
        currentPort->localEcho = c.localEcho;
        partner().send(c.line);
        uint8_t type = receivePacket(transfer, c.blockCheck);
        EXPECT_EQ(type, static_cast<uint8_t>(c.type));
        EXPECT_EQ(transfer.params.blockCheck, 1) << "the reader changes no setting";
        EXPECT_EQ(transfer.state, TransferState::kIdle);
        if (c.type == 0) continue;
        EXPECT_EQ(transfer.packet.check, c.blockCheckAfter);
        EXPECT_EQ(transfer.packet.seq, c.seq);
        EXPECT_EQ(receivedData(), c.data);
        EXPECT_EQ(transfer.packet.data[transfer.packet.dataLength], 0) << "data ends with a NUL";
    }
    EXPECT_EQ(output(), "") << "nothing is shown for damaged or dropped lines";
}

// Packets that arrive together are read one by one: what follows a complete line stays
// waiting, in order, for the next read.
TEST_F(PacketReceiveTest, WhatFollowsACompleteLineWaitsForTheNextRead) {
    const std::string first = pkt('Y', 1, "", 1), second = pkt('N', 2, "", 1);
    const std::string third = pkt('D', 3, "abc", 1);
    partner().send(first + "x" + second + third);
    const int all = static_cast<int>(first.size() + 1 + second.size() + third.size());
    ASSERT_TRUE(eventually([all] { return serialWaiting() == all; }));
    EXPECT_EQ(receivePacket(transfer, 1), 'Y');
    EXPECT_EQ(transfer.packet.seq, 1);
    EXPECT_EQ(serialWaiting(), all - static_cast<int>(first.size()));
    EXPECT_EQ(receivePacket(transfer, 1), 'N');
    EXPECT_EQ(transfer.packet.seq, 2);
    EXPECT_EQ(serialWaiting(), static_cast<int>(third.size()));
    EXPECT_EQ(receivePacket(transfer, 1), 'D');
    EXPECT_EQ(receivedData(), "abc");
    EXPECT_EQ(serialWaiting(), 0);
}

TEST_F(PacketReceiveTest, LineRulesFollowTheSettings) {
    struct Case {
        const char* what;
        uint8_t sop, eol, handshakeOn, parity;
        std::string line;
        char type;
    };
    const Case cases[] = {
        {"own start and end", 0x1E, 0x0A, 0, kParityNone,
         referencePacket('Y', 1, "", 1, 0x1E, 0x0A), 'Y'},
        {"handshake awaited", 1, 13, 1, kParityNone, pkt('Y', 1, "", 1) + "zz\x11", 'Y'},
        {"a new line before the handshake", 1, 13, 1, kParityNone,
         pkt('Y', 1, "", 1) + pkt('N', 1, "", 1) + "\x11", 'N'},
        {"parity bit removed", 1, 13, 0, kParityEven, "\x81\xA3\xA1\xD9\xBF\x8D", 'Y'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serialFlushInput();
        transfer.params.recvSop = c.sop;
        transfer.params.recvEol = c.eol;
        currentPort->handshakeOn = c.handshakeOn;
        currentPort->parity = c.parity;
        // The handshake character is XON, which flow control would take for itself.
        currentPort->flowControl = c.handshakeOn ? 0 : 1;
        handPortsToLine();
        partner().send(c.line);
        EXPECT_EQ(receivePacket(transfer, 1), static_cast<uint8_t>(c.type));
    }
}

// A partner that sends control characters as themselves: every character but the
// start of a packet, the end of line, NUL and (under XON/XOFF) XON and XOFF reaches the
// data field as it was sent, and the field decodes to what the independent partner's
// decoder makes of it, over both checks and both kinds of flow control.
TEST_F(PacketReceiveTest, RawControlCharactersInTheDataField) {
    for (const bool xonXoff : {true, false}) {
        std::string raw;
        for (int c = 1; c < 256; ++c) {
            const int low = c & 0x7F;
            const bool control = low < 32 || low == 127;
            const bool kept =
                low == 0 || low == 1 || low == 13 || (xonXoff && (low == 0x11 || low == 0x13));
            if (control && !kept) raw += static_cast<char>(c);
        }
        // Raw characters among prefixed ones, a run and plain text.
        const std::string field = "a" + raw.substr(0, 40) + "#M#A#@~%x" + raw.substr(40) + "z";
        for (const int check : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "XON/XOFF " << xonXoff << ", check " << check);
            serialFlushInput();
            currentPort->flowControl = xonXoff ? 1 : 0;
            handPortsToLine();
            partner().send(pkt('D', 7, field, check));
            ASSERT_EQ(receivePacket(transfer, static_cast<uint8_t>(check)), 'D');
            EXPECT_EQ(receivedData(), field);
            decodeInPlace(transfer);
            EXPECT_EQ(receivedData(), partner::decode(field, partner::Prefixes{'#', 0, '~'}));
        }
    }
}

TEST_F(PacketReceiveTest, KeysTypedWhileWaiting) {
    struct Case {
        const char* what;
        std::string keys;
        bool packetFollows;
        char type;
        uint8_t interruptKey;
        uint8_t state;  // the state's letter: 'A' abort, 0 idle
        bool errorPacketSent;
        std::string message;
        uint8_t incomingToScreen = 0;
    };
    const Case cases[] = {
        {"Return retries", "\r", false, 0, 0, 0, false, ""},
        {"other keys ignored", "q\x01", true, 'Y', 0, 0, false, ""},
        {"Control-C aborts at once", "\x03", false, 0, 'C', 'A', false, ""},
        {"Control-E, then the packet", "\x05", true, 0, 'E', 'A', true, ""},
        {"Control-E, then Return", "\x05\r", false, 0, 'E', 'A', true, ""},
        {"Control-X cancels the file", "\x18", true, 'Y', 'X', 0, false,
         "\033Y+6\033KFile interrupt"},
        {"Control-Z cancels the group", "\x1A", true, 'Y', 'Z', 0, false,
         "\033Y+6\033KFile group interrupt"},
        {"Control-X, then Return", "\x18\r", false, 0, 'X', 0, false, "\033Y+6\033KFile interrupt"},
        // Received data going to the screen: the status screen is not shown.
        {"Control-X, data to the screen", "\x18", true, 'Y', 'X', 0, false, "", 1},
        {"Control-Z then Return, data to the screen", "\x1A\r", false, 0, 'Z', 0, false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transfer.state = TransferState::kIdle;
        transfer.interruptKey = 0;
        sessionFlags.incomingToScreen = c.incomingToScreen;
        transfer.packet.seq = 4;
        takeOutput();
        typeKeys(c.keys);
        std::thread partnerSide;
        if (c.packetFollows) partnerSide = sendLater(pkt('Y', 4, "", 1), 150);
        long long start = monotonicMs();
        EXPECT_EQ(receivePacket(transfer, 1), static_cast<uint8_t>(c.type));
        if (partnerSide.joinable()) partnerSide.join();
        if (!c.packetFollows) {
            EXPECT_LT(monotonicMs() - start, 1000) << "the key ends the wait at once";
        }
        EXPECT_EQ(transfer.interruptKey, c.interruptKey);
        EXPECT_EQ(static_cast<uint8_t>(transfer.state), c.state);
        EXPECT_EQ(takeOutput(), c.message);
        std::string back = partner().receiveFor(50);
        EXPECT_EQ(back, c.errorPacketSent ? pkt('E', 4, "User intervention", 1) : "");
    }
}

TEST_F(PacketReceiveTest, TimeOutBoundsTheSilenceBeforeEachCharacter) {
    transfer.params.sendTimeout = 1;
    FakeClock clock;
    EXPECT_EQ(receivePacket(transfer, 1), 0);
    EXPECT_EQ(clock.elapsed(), 1000);
    EXPECT_EQ(transfer.state, TransferState::kIdle);
    EXPECT_EQ(output(), "");

    // Six characters 300 ms apart take longer than the time-out, but no gap does.
    const std::string packet = pkt('Y', 0, "", 1);
    for (size_t i = 0; i < packet.size(); ++i) {
        clock.at(1000 + 300 * static_cast<long long>(i + 1), [this, c = packet[i]] {
            partner().send(std::string(1, c));
            EXPECT_TRUE(eventually(inputWaitsOnLine));
        });
    }
    EXPECT_EQ(receivePacket(transfer, 1), 'Y');
    EXPECT_EQ(clock.elapsed(), 1000 + 300 * static_cast<long long>(packet.size()));
}

// The wait for the answer to a long packet grows by the time that packet takes on a
// line whose speed is real, and by nothing on a pseudo-terminal or after a plain one.
TEST_F(PacketReceiveTest, TheWaitAfterALongPacketGrowsByItsTimeOnARealLine) {
    struct Case {
        const char* name;
        int speedReal;  // 1: the speed is real, 0: it is not, -1: as the line says (a pty)
        uint16_t baudIndex;
        int dataLength;
        long long waitMs;
    };
    // A long packet of n data characters under the CRC takes 7 + n + 3 + 1 characters.
    const Case cases[] = {
        {"a pseudo-terminal at 1200: the speed is bookkeeping", -1, 8, 9000, 1000},
        {"a real line at 1200: 9011 characters take 76 s", 1, 8, 9000, 77000},
        {"a real line at 9600: 2011 characters take 3 s", 1, 13, 2000, 4000},
        {"a real line at 115200: 9011 characters take 1 s", 1, 17, 9000, 2000},
        {"a real line, a packet of the plain format: nothing", 1, 8, 80, 1000},
        {"a real line that has no speed yet: nothing", 1, 0x0FFF, 9000, 1000},
        {"a line whose speed is not real: nothing", 0, 8, 9000, 1000},
    };
    transfer.params.sendTimeout = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.link = PacketLink{};
        transfer.link.longPackets = true;
        currentPort->baudIndex = c.baudIndex;
        // The speed the link counts at, as applying the extensions takes it from the line.
        transfer.link.realSpeedTenths = c.speedReal < 0 ? realLineSpeedTenths()
                                        : c.speedReal   ? speedTenths(c.baudIndex)
                                                        : 0;
        std::memset(transfer.packet.data, 'x', static_cast<size_t>(c.dataLength));
        transfer.packet.dataLength = static_cast<uint16_t>(c.dataLength);
        transfer.packet.seq = 5;
        ASSERT_TRUE(sendPacket(transfer, 'D', 3));
        const std::string sent = partner().receiveThrough('\r');
        EXPECT_EQ(sent.size(), static_cast<size_t>(c.dataLength + (c.dataLength > 88 ? 11 : 8)));
        FakeClock clock;
        EXPECT_EQ(receivePacket(transfer, 3), 0);
        EXPECT_EQ(clock.elapsed(), c.waitMs);
    }
}

TEST_F(PacketReceiveTest, WithoutTheTimerOnlyACharacterOrAKeyEndsTheWait) {
    sessionFlags.timerOn = 0;
    FakeClock clock;
    clock.at(60000, [this] { typeKeys("\r"); });
    double cpu = processCpuMs();
    EXPECT_EQ(receivePacket(transfer, 1), 0);
    EXPECT_EQ(clock.elapsed(), 60000) << "no time-out without the timer";
    EXPECT_LT(processCpuMs() - cpu, 50) << "an idle wait costs no CPU";
}

TEST_F(PacketReceiveTest, ReadingReleasesAHeldPartnerOnceFewerThan512Wait) {
    std::string letters;
    for (int i = 0; i <= kXoffThreshold; ++i) letters += static_cast<char>('a' + i % 26);
    partner().send(letters);
    EXPECT_EQ(hexBytes(partner().receive(1)), "13") << "the ring is more than three quarters full";
    ASSERT_TRUE(eventually([] { return serialWaiting() == kXoffThreshold + 1; }));
    // A read that leaves 512 waiting sends nothing; the read that leaves 511 sends
    // XON at once, not at the read after it.
    std::string read;
    while (serialWaiting() > kXonThreshold) read += static_cast<char>(readCharTimed(transfer));
    EXPECT_EQ(partner().receiveFor(50), "");
    read += static_cast<char>(readCharTimed(transfer));
    EXPECT_EQ(hexBytes(partner().receiveFor(50)), "11");
    while (serialWaiting() > 0) read += static_cast<char>(readCharTimed(transfer));
    EXPECT_EQ(read, letters);
    EXPECT_EQ(partner().receiveFor(50), "") << "one XON only";
}

// The lines a collector completes from `stream`, fed in pieces of the sizes `sizes`
// gives in turn (0: one character at a time through take(); -1: as many as readRoom()
// asks for, copied to where it says and taken there in place, as a read straight
// into the line does).
std::vector<std::string> collectedLines(const LineCollector::Rules& rules,
                                        const std::string& stream, uint8_t mask,
                                        const std::vector<int>& sizes) {
    uint8_t line[kLongLineSize];
    int length = 0;
    LineCollector collector(rules, line, &length);
    std::vector<std::string> lines;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    const int total = static_cast<int>(stream.size());
    size_t piece = 0;
    for (int at = 0; at < total;) {
        const int size = sizes.empty() ? 0 : sizes[piece++ % sizes.size()];
        if (size == 0) {
            if (collector.take(static_cast<uint8_t>(bytes[at++] & mask)))
                lines.emplace_back(reinterpret_cast<char*>(line), static_cast<size_t>(length));
            continue;
        }
        uint8_t* room = nullptr;
        const int want = collector.readRoom(&room);
        EXPECT_TRUE(want >= 1 && room + want <= line + kLongLineSize);
        const int n = std::min(size < 0 ? want : size, total - at);
        const uint8_t* run = bytes + at;
        if (size < 0) {
            std::memcpy(room, run, static_cast<size_t>(n));
            run = room;
        }
        bool complete = false;
        const int used = collector.takeRun(run, n, mask, &complete);
        EXPECT_TRUE(complete ? used >= 1 && used <= n : used == n);
        at += used;
        if (complete)
            lines.emplace_back(reinterpret_cast<char*>(line), static_cast<size_t>(length));
    }
    return lines;
}

TEST(LineCollectorTest, RunsOfAnySizeGiveTheLinesOneCharacterAtATimeGives) {
    const std::string noise =
        "xy\r\x01"
        "ab\r";  // a line too short to be a packet
    const std::string packet =
        "\x01"
        "#Nhello there, packet\r";
    const std::string restart =
        "\x01"
        "abc\x01"
        "#Y again\r";
    const std::string overLong = "\x01" + std::string(45, 'L') + "\r";  // past maxLine
    const std::string eighth =
        "\x01"
        "#D\xc1\xe2\xff data\r";
    const std::string handshake =
        "\x01"
        "#Y waits\r"
        "z\x11"
        "\x01"
        "#N next\r\x11";
    const std::string stream =
        noise + packet + restart + overLong + eighth + packet + handshake + "tail\x01#";
    const std::vector<std::vector<int>> splits = {
        {1}, {2}, {3, 1}, {7}, {16}, {64}, {1000}, {5, 0, 11, 0, 0, 2}, {-1}, {3, -1}, {-1, 1, 0}};
    for (const bool handshakeOn : {false, true}) {
        for (const uint8_t mask : {uint8_t{0xFF}, uint8_t{0x7F}}) {
            const LineCollector::Rules rules{0x01, '\r', handshakeOn, 0x11, 20};
            const std::vector<std::string> expected = collectedLines(rules, stream, mask, {});
            ASSERT_FALSE(expected.empty());
            for (const std::vector<int>& sizes : splits) {
                SCOPED_TRACE(testing::Message() << "handshake " << handshakeOn << " mask "
                                                << int(mask) << " first piece " << sizes[0]);
                EXPECT_EQ(collectedLines(rules, stream, mask, sizes), expected);
            }
        }
    }
}

TEST(LineCollectorTest, EverySplitAndReadsSizedByTheHeaderGiveTheCharacterPathsLines) {
    // Plain and long packets back to back, with noise, a false start and a line whose
    // LEN promises more than comes.
    std::string longData(300, 'D');
    for (size_t i = 0; i < longData.size(); i += 7) longData[i] = '#';
    const int x = static_cast<int>(longData.size()) + 3;
    const std::string longPacket = std::string("\x01 !D") + static_cast<char>(32 + x / 95) +
                                   static_cast<char>(32 + x % 95) + "H" + longData + "CRC\r";
    const std::string stream = "zz\x01(!Dshort\r" + longPacket + "\x01~!Dthe LEN lies\r" + "\x01" +
                               "#Nhello there, packet\r" + longPacket + "\x01-";
    for (const bool handshakeOn : {false, true}) {
        const LineCollector::Rules rules{0x01, '\r', handshakeOn, 0x11, kLongLineSize};
        const std::vector<std::string> expected = collectedLines(rules, stream, 0xFF, {});
        ASSERT_EQ(expected.size(), handshakeOn ? 0u : 5u);
        EXPECT_EQ(collectedLines(rules, stream, 0xFF, {-1}), expected);
        for (int first = 1; first < static_cast<int>(stream.size()); ++first) {
            SCOPED_TRACE(testing::Message() << "split at " << first);
            EXPECT_EQ(collectedLines(rules, stream, 0xFF, {first, 100000}), expected);
            EXPECT_EQ(collectedLines(rules, stream, 0xFF, {first, -1}), expected);
        }
    }
}

// Remaining times are in hundredths of a second. 12:00:55.50 plus 8 seconds is 12:01:03.50, which
// at 12:01:03.00 leaves 50. From 23:59:57 the deadline becomes 24:00:05, and the time 00:00:01 is
// read as 24:00:01, which leaves 400. A deadline already passed gives a negative number, not a
// wait of almost a day.
TEST(DeadlineTest, DeadlinesCarryAndCountMidnightAsHour24) {
    struct Case {
        TimeOfDay start;
        int seconds;
        TimeOfDay now;
        long remaining;
    };
    const Case cases[] = {
        {{12, 0, 0, 0}, 8, {12, 0, 0, 0}, 800},
        {{12, 0, 55, 50}, 8, {12, 1, 3, 0}, 50},  // seconds carry into minutes
        {{12, 59, 59, 0}, 8, {13, 0, 7, 0}, 0},   // minutes carry into hours
        {{23, 59, 57, 0}, 8, {23, 59, 59, 0}, 600},
        {{23, 59, 57, 0}, 8, {0, 0, 1, 0}, 400},    // past midnight: hour 0 counts as 24
        {{23, 59, 57, 0}, 8, {0, 0, 5, 0}, 0},      // ends at 00:00:05, not a day later
        {{23, 59, 50, 0}, 5, {0, 0, 0, 0}, -500},   // deadline 23:59:55 has passed at midnight
        {{10, 0, 0, 0}, 300, {10, 4, 59, 0}, 100},  // long time-outs carry several minutes
    };
    for (const Case& c : cases) {
        TimeOfDay deadline = deadlineAfter(c.start, c.seconds);
        EXPECT_LT(deadline.seconds, 60);
        EXPECT_LT(deadline.minutes, 60);
        EXPECT_EQ(remainingHundredths(deadline, c.now), c.remaining)
            << c.start.hours << ":" << c.start.minutes << ":" << c.start.seconds << " + "
            << c.seconds;
    }
    // Seconds and minutes carry at 60, but the hour is left at 24 instead of going back to 0, so a
    // deadline past midnight still compares as later than its start.
    EXPECT_EQ(deadlineAfter({23, 59, 57, 0}, 8).hours, 24);
}

TEST_F(PacketReceiveTest, WaitAcrossMidnightEndsOnTime) {
    FakeClock clock;
    const TimeOfDay lateEvening{23, 59, 59, 50};
    setTimeOfDayForTest(&lateEvening);
    transfer.params.sendTimeout = 1;
    EXPECT_EQ(receivePacket(transfer, 1), 0);
    EXPECT_EQ(clock.elapsed(), 1000);
}

TEST_F(PacketReceiveTest, ClockSetBackDoesNotStretchTheWait) {
    FakeClock clock;
    const TimeOfDay noon{12, 0, 0, 0};
    setTimeOfDayForTest(&noon);
    transfer.params.sendTimeout = 1;
    clock.at(200, [] {
        const TimeOfDay earlier{11, 0, 0, 0};
        setTimeOfDayForTest(&earlier);
    });
    EXPECT_EQ(receivePacket(transfer, 1), 0);
    EXPECT_EQ(clock.elapsed(), 1000);
}

TEST_F(PacketReceiveTest, DelayWaitsTheSecondsWithoutSpinning) {
    FakeClock clock;
    double cpu = processCpuMs();
    delaySeconds(1);
    EXPECT_EQ(clock.elapsed(), 1000);
    // The limit on processor time tells a sleeping delay from one that loops on the clock.
    EXPECT_LT(processCpuMs() - cpu, 30);
}

TEST_F(PacketReceiveTest, LineThatHangsUpEndsTheCommand) {
    sessionFlags.timerOn = 0;
    std::thread hangUp([this] {
        poll(nullptr, 0, 100);
        partner().hangUp();
    });
    EXPECT_EQ(receivePacket(transfer, 1), 0);
    hangUp.join();
    EXPECT_EQ(transfer.state, TransferState::kAbort);
    EXPECT_NE(output().find("has hung up"), std::string::npos);
    takeOutput();
    EXPECT_FALSE(sendPacket(transfer, 'Y', 1));
    EXPECT_EQ(receivePacket(transfer, 1), 0);
    EXPECT_EQ(output(), "") << "reported once";
}

TEST_F(PacketReceiveTest, DebugDisplayShowsTheWholeLine) {
    sessionFlags.debugMode = 1;
    partner().send(pkt('Y', 0, "", 1));
    EXPECT_EQ(receivePacket(transfer, 1), 'Y');
    EXPECT_EQ(output(), "\033Y. \033K\r\n\033K\033Y. Rpack:  " + pkt('Y', 0, "", 1));
}

// A request to end the program (SIGTERM) cannot be taken back within a process, so
// each case runs in a child, which opens the line itself.
class EndRequestTest : public SerialLineFixture {};

TEST_F(EndRequestTest, RequestToEndTheProgramEndsEveryWait) {
    struct Case {
        const char* what;
        uint8_t timerOn;
        bool partnerHolds;  // the partner has sent XOFF before the request comes
        std::function<bool()> act;
    };
    const auto receiveAborts = [] {
        return receivePacket(transfer, 1) == 0 && transfer.state == TransferState::kAbort &&
               transfer.interruptKey == 'C';
    };
    const Case cases[] = {
        {"waiting for a packet, no timer", 0, false, receiveAborts},
        {"waiting for a packet, timer on", 1, false, receiveAborts},
        // recvTimeout 0 would hold output for 65,536 seconds. The packet waits behind
        // the hold, the wait for the answer goes on meanwhile and ends at the request.
        {"sending while the partner holds output", 1, true,
         [&] { return sendPacket(transfer, 'Y', 1) && receiveAborts(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int master = partner().master();
        ChildOutcome o = runForked([&] {
            hostTerminalInstallSignals();
            if (!serialOpen()) return 1;
            sessionFlags.timerOn = c.timerOn;
            transfer.params.sendTimeout = 60;
            transfer.params.recvTimeout = 0;
            if (c.partnerHolds) {
                if (write(master, "\x13", 1) != 1 || !eventually([] { return serialOutputHeld(); }))
                    return 1;
            }
            std::thread signaller([] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the request is for the main thread
                poll(nullptr, 0, 200);
                kill(getpid(), SIGTERM);
            });
            long long start = monotonicMs();
            bool ended = c.act();
            long long took = monotonicMs() - start;
            signaller.join();
            if (!ended) return 2;
            if (took > 2000) return 3;
            char b;
            if (read(master, &b, 1) == 1) return 4;  // nothing goes out, no error packet either
            return 0;
        });
        EXPECT_TRUE(o.exited) << "timed out " << o.timedOut << ", signal " << o.signal;
        EXPECT_EQ(o.code, 0)
            << "1 set-up, 2 the wait did not end as after Control-C, 3 too slow, 4 sent";
    }
}

// A partner written from scratch answers each of our packets: it checks them with
// its own reader, sometimes echoes them or sends noise or a damaged answer first,
// and acknowledges with its own packets.
TEST_F(PacketReceiveTest, ExchangeWithAnIndependentPartner) {
    constexpr int kPackets = 24;
    std::thread remote([this] {
        for (int i = 0; i < kPackets; ++i) {
            int check = i % 3 + 1;
            std::string line = partner().receiveThrough('\r', 3000);
            ReferencePacket p = referenceParse(line, check);
            if (!p.valid) {
                ADD_FAILURE() << "partner could not read " << hexBytes(line);
                return;
            }
            std::string answer;
            if (i % 4 == 1) answer += line;                   // an echoing line
            if (i % 4 == 2) answer += "\x01\x23\x20Y\x21\r";  // damaged first
            if (i % 4 == 3) answer += "+++\r\x01\x21\r";      // noise, a short line
            answer += referencePacket('Y', p.seq, p.data.substr(0, 3), check);
            partner().send(answer);
        }
    });
    for (int i = 0; i < kPackets; ++i) {
        const uint8_t check = static_cast<uint8_t>(i % 3 + 1);
        std::string data = "data " + std::to_string(i) + " #~";
        std::memcpy(transfer.packet.data, data.data(), data.size());
        transfer.packet.dataLength = static_cast<uint16_t>(data.size());
        transfer.packet.seq = static_cast<uint16_t>(i % 64);
        ASSERT_TRUE(sendPacket(transfer, 'D', check));
        uint8_t type = receivePacket(transfer, check);
        if (i % 4 == 2) {  // the damaged answer fails the read; the good one follows
            EXPECT_EQ(type, 0);
            type = receivePacket(transfer, check);
        }
        EXPECT_EQ(type, 'Y') << "packet " << i;
        EXPECT_EQ(transfer.packet.seq, i % 64);
        EXPECT_EQ(receivedData(), data.substr(0, 3));
    }
    remote.join();
}

}  // namespace
