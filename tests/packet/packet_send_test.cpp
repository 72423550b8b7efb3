// Building and sending packets: the exact bytes on the line, block checks, padding,
// the non-ASCII warning, the error packet and the debug display.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "line/serial_port.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "packet/block_check.h"
#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/port_line.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/packet_reference.h"
#include "support/serial_line.h"

namespace {

// The record of the transfer the tests work on, made afresh for each test.
Transfer transfer;

class PacketSendTest : public SerialLineFixture {
  protected:
    void SetUp() override {
        SerialLineFixture::SetUp();
        transfer = Transfer{};
        ASSERT_TRUE(serialOpen());
    }
    static void setData(const std::string& data) {
        std::memcpy(transfer.packet.data, data.data(), data.size());
        transfer.packet.dataLength = static_cast<uint16_t>(data.size());
    }
    /// Sends one packet checked by block check `check` and returns what the partner
    /// received, end-of-line included.
    std::string sent(char type, int seq, const std::string& data, int check = 1) {
        transfer.packet.seq = static_cast<uint16_t>(seq);
        setData(data);
        EXPECT_TRUE(sendPacket(transfer, static_cast<uint8_t>(type), static_cast<uint8_t>(check)));
        return partner().receiveThrough(static_cast<char>(transfer.params.sendEol));
    }
};

TEST_F(PacketSendTest, PacketsGoOutByteForByte) {
    struct Case {
        char type;
        int seq;
        std::string data;
        int check;
        int padCount;
        uint8_t padChar;
        std::string bytes;
    };
    const Case cases[] = {
        {'Y', 0, "", 1, 0, 0, "01 23 20 59 3E 0D"},
        {'Y', 0, "", 2, 0, 0, "01 24 20 59 22 3D 0D"},
        {'Y', 0, "", 3, 0, 0, "01 25 20 59 2D 3B 51 0D"},
        {'D', 5, "abc", 1, 0, 0, "01 26 25 44 61 62 63 57 0D"},
        {'D', 5, "abc", 2, 0, 0, "01 27 25 44 61 62 63 26 56 0D"},
        {'D', 5, "abc", 3, 0, 0, "01 28 25 44 61 62 63 2D 59 2F 0D"},
        // An 8-bit character is summed as 225 and sent unchanged.
        {'D', 0, "\xE1", 1, 0, 0, "01 24 20 44 E1 4A 0D"},
        // Padding goes in front of the packet.
        {'Y', 0, "", 1, 3, 0, "00 00 00 01 23 20 59 3E 0D"},
        {'Y', 0, "", 1, 2, 'x', "78 78 01 23 20 59 3E 0D"},
    };
    for (const Case& c : cases) {
        transfer.params.sendPadCount = static_cast<uint8_t>(c.padCount);
        transfer.params.sendPadChar = c.padChar;
        EXPECT_EQ(hexBytes(sent(c.type, c.seq, c.data, c.check)), c.bytes)
            << c.type << " check " << c.check;
        EXPECT_EQ(transfer.packet.lastSentType, c.type);
    }
}

TEST_F(PacketSendTest, LineSettingsShapeThePacket) {
    transfer.params.sendSop = 0x1E;
    transfer.params.sendEol = 0x0A;
    currentPort->parity = kParityMark;
    handPortsToLine();
    ASSERT_TRUE(sendPacket(transfer, 'Y', 1));
    EXPECT_EQ(hexBytes(partner().receive(6)), "9E A3 A0 D9 BE 8A")
        << "parity goes on every character";
}

TEST_F(PacketSendTest, EveryCheckTypeMatchesAnIndependentReader) {
    const std::string datas[] = {"", "a", "Hello, world", std::string(90, '~'),
                                 "#M#J$%&'()*+,-./0123456789"};
    for (int check = 1; check <= 3; ++check) {
        for (const std::string& data : datas) {
            // LEN counts SEQ, TYPE, data and check and may not pass 94. Only the 90 tildes with
            // check 3 are skipped, at 95.
            if (data.size() + 2 + check > 94) continue;
            std::string line = sent('D', 63, data, check);
            ReferencePacket p = referenceParse(line, check);
            EXPECT_TRUE(p.valid) << hexBytes(line);
            EXPECT_EQ(p.seq, 63);
            EXPECT_EQ(p.data, data);
            EXPECT_EQ(line, referencePacket('D', 63, data, check));
        }
    }
}

TEST(BlockCheckTest, CrcByTablesAgreesWithTheBitwiseCrc) {
    EXPECT_EQ(computeCrc(reinterpret_cast<const uint8_t*>("123456789")), 0x2189);
    EXPECT_EQ(computeCrc(reinterpret_cast<const uint8_t*>("")), 0);
    // The literal is split because "\034" would be read as one octal escape instead of a NUL
    // followed by "34".
    EXPECT_EQ(computeCrc(reinterpret_cast<const uint8_t*>("12\0"
                                                          "34")),
              referenceCrc("12"))
        << "stops at NUL";
    std::string text;
    for (int i = 0; i < 300; ++i) {
        // 37 is odd, so 256 steps reach every byte value. The first NUL comes at i = 145, and from
        // there on crcOf() must go by the length it is given.
        text += static_cast<char>((i * 37 + 11) & 0xFF);
        EXPECT_EQ(
            crcOf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size())),
            referenceCrc(text))
            << "length " << text.size();
    }
    uint8_t out[3];
    EXPECT_EQ(blockCheckOf(4, out, 0, out), 0);
}

// The sliced CRC takes eight characters a step and the rest one by one, the folded one
// sixteen, four blocks apart, then the rest: every length from 0 to a few steps past a
// long packet's worth of tails, at every offset from an aligned start, agrees with the
// character-by-character table and the bitwise CRC.
TEST(BlockCheckTest, SlicedCrcAgreesAtEveryLengthAndAlignment) {
    std::mt19937 gen(20);
    alignas(64) uint8_t buffer[600 + 16];
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(gen());
    for (int offset = 0; offset < 16; ++offset) {
        for (int n = 0; n <= 600; ++n) {
            const uint8_t* text = buffer + offset;
            const uint16_t sliced = crcOf(text, n);
            ASSERT_EQ(sliced, crcByteByByte(text, n)) << "offset " << offset << ", length " << n;
            ASSERT_EQ(crcBySlicing(text, n), sliced) << "offset " << offset << ", length " << n;
            // The bitwise form is slow; a sample of lengths is enough.
            if (n % 37 == 0) {
                ASSERT_EQ(sliced, referenceCrc({reinterpret_cast<const char*>(text), size_t(n)}))
                    << "offset " << offset << ", length " << n;
            }
        }
    }
    // Long runs of one value, which a table slip would hide in random data least.
    for (uint8_t v : {0x00, 0xFF, 0x01, 0x80}) {
        const std::vector<uint8_t> same(9024, v);
        EXPECT_EQ(crcOf(same.data(), 9024), crcByteByByte(same.data(), 9024)) << int(v);
    }
    // A long packet of random characters, as the transfers check most.
    std::vector<uint8_t> packet(9024);
    for (uint8_t& b : packet) b = static_cast<uint8_t>(gen());
    for (int n : {9024, 9023, 9009, 8999})
        EXPECT_EQ(crcOf(packet.data(), n), crcByteByByte(packet.data(), n)) << n;
}

TEST_F(PacketSendTest, NonAsciiWarningShowsOncePerFile) {
    struct Case {
        uint8_t remoteMode;
        int warnings;
    };
    const Case cases[] = {{0, 1}, {1, 0}};
    for (const Case& c : cases) {
        sessionFlags.remoteMode = c.remoteMode;
        initRecordBuffer(transfer);  // a new file
        takeOutput();
        sent('D', 1, "ab\xE1");
        sent('D', 2, "\xE1\xE1");
        std::string out = takeOutput();
        int shown = 0;
        for (size_t at = out.find("Warning - Non Ascii char"); at != std::string::npos;
             at = out.find("Warning - Non Ascii char", at + 1))
            ++shown;
        EXPECT_EQ(shown, c.warnings) << "remote " << int(c.remoteMode);
        EXPECT_TRUE(transfer.record.nonAsciiWarned);
    }
}

TEST_F(PacketSendTest, SendingEmptiesTheReceiveRingFirst) {
    partner().send("stale answer");
    // The bytes take time to arrive, so the test waits for all 12 before sending; otherwise some
    // could come in after the ring was emptied.
    ASSERT_TRUE(eventually([] { return serialWaiting() == 12; }));
    sent('Y', 0, "");
    EXPECT_EQ(serialWaiting(), 0);
}

// Answers gathered under a window leave together, byte for byte as each would alone
// and in the order made: once as many have gathered as the link allows, ahead of any
// other packet, or when sent on request; a padded answer goes at once.
TEST_F(PacketSendTest, GatheredAnswersLeaveTogetherInTheirOrder) {
    const std::string y0 = sent('Y', 0, "");
    const std::string n1 = sent('N', 1, "");
    const std::string y2 = sent('Y', 2, "X");
    const std::string d3 = sent('D', 3, "data");
    transfer.link.keepInput = true;
    transfer.link.gatherAnswers = 3;
    auto gather = [](char type, int seq, const std::string& data) {
        transfer.packet.seq = static_cast<uint16_t>(seq);
        setData(data);
        EXPECT_TRUE(sendPacket(transfer, static_cast<uint8_t>(type), 1));
    };
    gather('Y', 0, "");
    gather('N', 1, "");
    EXPECT_EQ(partner().receiveFor(50), "");
    gather('Y', 2, "X");
    EXPECT_EQ(partner().receive(y0.size() + n1.size() + y2.size()), y0 + n1 + y2);

    gather('N', 1, "");
    gather('D', 3, "data");  // not an answer: what waits goes first
    EXPECT_EQ(partner().receive(n1.size() + d3.size()), n1 + d3);

    gather('Y', 0, "");
    EXPECT_EQ(partner().receiveFor(50), "");
    EXPECT_TRUE(sendGatheredAnswers(transfer));
    EXPECT_EQ(partner().receive(y0.size()), y0);
    EXPECT_TRUE(sendGatheredAnswers(transfer));  // nothing waits
    EXPECT_EQ(partner().receiveFor(50), "");

    transfer.params.sendPadCount = 2;
    gather('Y', 0, "");
    EXPECT_EQ(partner().receive(2 + y0.size()), std::string(2, '\0') + y0);
}

TEST_F(PacketSendTest, PacketTooLongForLenIsRefused) {
    setData(std::string(90, 'x'));  // LEN would be 95
    EXPECT_FALSE(sendPacket(transfer, 'D', 3));
    EXPECT_EQ(partner().receiveFor(50), "");
    setData(std::string(89, 'x'));
    EXPECT_TRUE(sendPacket(transfer, 'D', 3));
    EXPECT_EQ(partner().receiveThrough('\r').size(), 1 + 1 + 94 + 1u);
}

TEST_F(PacketSendTest, ErrorPacketCarriesTheTextCutToWhatFits) {
    struct Case {
        std::string text;
        uint8_t packetSize;
        std::string data;
        uint8_t check = 1;
    };
    const Case cases[] = {
        {"User intervention", 94, "User intervention"},
        {std::string(200, 'e'), 94, std::string(91, 'e')},
        {std::string(200, 'e'), 94, std::string(89, 'e'), 3},
        {"Drovik-MS: File not found", 20, "Drovik-MS: File n"},
    };
    for (const Case& c : cases) {
        transfer.params.sendPacketSize = c.packetSize;
        transfer.packet.seq = 7;
        sendErrorPacket(transfer, c.text.c_str(), c.check);
        EXPECT_EQ(partner().receiveThrough('\r'), referencePacket('E', 7, c.data, c.check));
    }
}

// Noise that turns a character into XOFF holds our output until an XON that never
// comes. Under the extended exchange the partner waits one time-out for an answer,
// sends again, and gives up after a few: a held answer that waited for the whole
// receive time-out (13 s) came after the partner had given up. It goes once this
// side's own wait for an answer is over; the plain exchange keeps the receive
// time-out, and so does a transfer without the timer, whose partner waits as long.
TEST_F(PacketSendTest, AStrayXoffHoldsAnAnswerAtMostTheWaitOfTheExtendedExchange) {
    struct Case {
        const char* name;
        bool extended;
        bool timer;
        uint8_t sendTimeout;
        uint8_t recvTimeout;
        long long heldMs;
    };
    const Case cases[] = {
        {"the plain exchange: the receive time-out", false, true, 1, 13, 13000},
        {"the extended exchange: the wait for an answer", true, true, 1, 13, 1000},
        {"the extended exchange, a wait longer than the receive time-out", true, true, 20, 3, 3000},
        {"the extended exchange, a receive time-out of 0 (no limit)", true, true, 2, 0, 2000},
        {"the extended exchange without the timer", true, false, 1, 13, 13000},
    };
    FakeClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.link.holdsEndWithTheTimeout = c.extended;
        sessionFlags.timerOn = c.timer ? 1 : 0;
        transfer.params.sendTimeout = c.sendTimeout;
        transfer.params.recvTimeout = c.recvTimeout;
        partner().send("\x13");
        ASSERT_TRUE(eventually([] { return serialOutputHeld(); }));
        const long long before = clock.elapsed();
        transfer.packet.seq = 4;
        setData("");
        ASSERT_TRUE(sendPacket(transfer, 'Y', 1));
        EXPECT_EQ(clock.elapsed(), before) << "the send does not wait for the hold";
        EXPECT_EQ(waitForLineOrKey(static_cast<int>(c.heldMs) + 5000, false), WaitResult::kTimeout);
        EXPECT_EQ(clock.elapsed() - before, c.heldMs) << "the hold ends then";
        EXPECT_EQ(partner().receiveThrough('\r'), referencePacket('Y', 4, "", 1));
    }
}

TEST_F(PacketSendTest, DebugDisplayShowsThePacketWithoutItsEndOfLine) {
    sessionFlags.debugMode = 1;
    takeOutput();
    sent('D', 5, "a$c");
    // ESC Y takes row and column, each plus 32, so the comma is row 12 and the space column 0,
    // counted from 0; ESC K clears to the end of the line.
    EXPECT_EQ(takeOutput(), std::string("\033Y, \033K\r\n\033K\033Y, Spack:  ") +
                                "\x01"
                                "&%Da$c" +
                                referenceCheck(1, "&%Da$c"));
}

}  // namespace
