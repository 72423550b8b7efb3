// The test partner is only as good as its own packet code: it is checked here against
// fixed bytes, so that a fault in it cannot hide a fault in the program.
#include "support/packet_partner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

namespace {

using partner::Prefixes;

// Pins down the partner's codec in stages: whole packets against literal bytes, prefix encoding in
// both directions, encoding in pieces under a size limit, and reading from a terminal device with
// noise in the stream. LEN counts what follows it up to the end-of-line, so 'Y' with check 1 has
// LEN 0x23 (35 - 32 = 3) and 'D' with "abc" and check 3 has 0x28 (8). The line test builds its
// stream with the same buildPacket, so it rests on these byte checks.
TEST(PartnerPackets, FramesKnownPacketsByteForByte) {
    struct Case {
        char type;
        int seq;
        const char* data;
        int check;
        std::string wire;
    } cases[] = {
        {'Y', 0, "", 1, "\x01\x23\x20\x59\x3E\x0D"},
        {'Y', 0, "", 2, "\x01\x24\x20\x59\x22\x3D\x0D"},
        {'Y', 0, "", 3, "\x01\x25\x20\x59\x2D\x3B\x51\x0D"},
        {'D', 5, "abc", 1, "\x01\x26\x25\x44\x61\x62\x63\x57\x0D"},
        {'D', 5, "abc", 2, "\x01\x27\x25\x44\x61\x62\x63\x26\x56\x0D"},
        {'D', 5, "abc", 3, "\x01\x28\x25\x44\x61\x62\x63\x2D\x59\x2F\x0D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(partner::buildPacket(c.type, c.seq, c.data, c.check), c.wire)
            << c.type << " check " << c.check;
    EXPECT_EQ(partner::crc16("123456789"), 0x2189);
    EXPECT_EQ(partner::crc16(""), 0);
}

// Each case runs both ways, so field and bytes must be exact inverses under the given prefixes. A
// run count is one printable character, the count plus 32, which caps it at 94: 100 times 'A'
// becomes 94 ('~') and 6 ('&'), hence "~~A~&A". Three equal bytes are already sent as a run, two
// are not.
TEST(PartnerEncoding, EncodesWithEachPrefix) {
    const Prefixes plain{'#', 0, 0};
    const Prefixes runs{'#', 0, '~'};
    const Prefixes eight{'#', '&', '~'};
    struct Case {
        std::string bytes;
        Prefixes p;
        std::string field;
    } cases[] = {
        {"A\r\x7f#~", runs, "A#M#?###~"},
        {"\xc1", eight, "&A"},
        {"\x8d", eight, "&#M"},
        {"\xa3", eight, "&##"},
        {"&", eight, "#&"},
        {"\xc1", plain, "\xc1"},
        {"\x8d", plain, "#\xcd"},
        {"AAAA", runs, "~$A"},
        {"AAA", runs, "~#A"},
        {"AA", runs, "AA"},
        {"~~~", runs, "~##~"},
        {std::string(100, 'A'), runs, "~~A~&A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partner::encode(c.bytes, c.p), c.field);
        EXPECT_EQ(partner::decode(c.field, c.p), c.bytes);
    }
}

TEST(PartnerEncoding, PiecesStayInBudgetAndJoinBackToTheData) {
    // The fixed seed gives the same 5000 bytes on every run.
    std::mt19937 rng(7);
    std::string bytes(5000, 0);
    for (char& c : bytes) c = static_cast<char>(rng() % 7 == 0 ? 'x' : rng());
    for (const Prefixes& p : {Prefixes{'#', 0, 0}, Prefixes{'#', '&', '~'}}) {
        std::string joined;
        for (const std::string& piece : partner::encodeInPieces(bytes, p, 20)) {
            EXPECT_LE(piece.size(), 20u);
            joined += partner::decode(piece, p);
        }
        EXPECT_EQ(joined, bytes);
    }
}

TEST(PartnerLine, ReadsSoundPacketsAndSkipsDamagedOnes) {
    partner::PacketLine line;
    line.setCheckType(3);
    const int program = open(line.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(program, 0);
    std::string damaged = partner::buildPacket('D', 1, "lost", 3);
    // Index 5 is the second data character ('o' turns into 'k'): the framing stays intact and only
    // the CRC fails.
    damaged[5] ^= 0x04;
    const std::string stream =
        damaged + "\x01\x23\r" +                                 // too short to be a packet
        "\x01noise" + partner::buildPacket('D', 2, "kept", 3) +  // a mark restarts the line
        partner::buildPacket('N', 3, "", 1) +                    // a NAK checked by its length
        partner::buildPacket('S', 0, "abc", 1);                  // send-init: always type 1
    ASSERT_EQ(write(program, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    struct Expect {
        char type;
        int seq;
        const char* data;
    } expected[] = {{'D', 2, "kept"}, {'N', 3, ""}, {'S', 0, "abc"}};
    for (const Expect& e : expected) {
        auto p = line.receive(1000);
        ASSERT_TRUE(p.has_value()) << e.type;
        EXPECT_EQ(p->type, e.type);
        EXPECT_EQ(p->seq, e.seq);
        EXPECT_EQ(p->data, e.data);
    }
    // Only the packet with the flipped bit counts; the short line and the abandoned start are
    // skipped without being counted.
    EXPECT_EQ(line.damagedCount(), 1);
    EXPECT_FALSE(line.receive(50).has_value());
    close(program);
}

}  // namespace
