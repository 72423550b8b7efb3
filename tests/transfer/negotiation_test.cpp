// The negotiation of the extensions against a scripted partner: what each side puts
// in the fields after the ninth of the send-init (CAPAS, WINDO, MAXLX1, MAXLX2), what
// the program answers and agrees, and what then travels: long packets in their own
// format, under the CRC only, and a window of packets acknowledged each on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/extensions.h"
#include "packet/packet_lengths.h"
#include "support/pty_harness.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_fixture.h"

namespace {

using partner::toChar;

// This side's settings for a case.
struct Wishes {
    int window = 1;
    int receiveLength = 0;  // SET RECEIVE PACKET-LENGTH above 94, else 0
    int sendLength = 0;
    bool attributes = false;
    int check = 1;  // SET BLOCK-CHECK-TYPE
};

void apply(const Wishes& w) {
    extensionSettings.window = static_cast<uint8_t>(w.window);
    extensionSettings.recvLongLength = static_cast<uint16_t>(w.receiveLength);
    extensionSettings.sendLongLength = static_cast<uint16_t>(w.sendLength);
    extensionSettings.attributes = w.attributes ? 1 : 0;
    chosenBlockCheck = static_cast<uint8_t>(w.check);
    activeParams.blockCheck = static_cast<uint8_t>(w.check);
}

// The four extension fields, as the partner writes them.
std::string fields(int capabilities, int window, int length) {
    return std::string{toChar(capabilities), toChar(window), toChar(length / 95),
                       toChar(length % 95)};
}

std::string plainFields(char check) {
    partner::InitFields f;
    f.checkType = check;
    f.repeat = '~';
    return partner::buildInitData(f);
}

class Negotiation : public TransferFixture {
  protected:
    // The settings of the fixture again, for the next case.
    static void startAgain() {
        resetSettings();
        activeParams.sendTimeout = defaultParams.sendTimeout = 1;
        sessionFlags.timerOn = 1;
        sessionFlags.bellAfterTransfer = 0;
    }
};

struct AnswerCase {
    const char* name;
    Wishes mine;
    std::string partnerInit;   // the partner's send-init data
    std::string answerFields;  // what the program's answer carries after the ninth
    char answerCheck;          // the CHKT of the answer
};

TEST_F(Negotiation, TheReceiverAnswersWithTheMergedValuesOnlyWhenAsked) {
    const int L = kCapabilityLong, W = kCapabilityWindow, A = kCapabilityAttributes;
    const AnswerCase cases[] = {
        {"plain both", {}, plainFields('1'), "", '1'},
        {"extensions here only: the plain answer",
         {8, 9024, 9024, true, 1},
         plainFields('1'),
         "",
         '1'},
        {"extensions there only: merged to none",
         {},
         plainFields('1') + fields(L | W | A, 10, 9024),
         fields(0, 1, 0),
         '1'},
        {"window and attributes: the smaller window",
         {8, 0, 0, true, 1},
         plainFields('1') + fields(W | A | L, 20, 500),
         fields(W | A, 8, 0),
         '1'},
        {"long packets: the smaller length, with the CRC",
         {31, 9024, 0, false, 1},
         plainFields('3') + fields(L | W, 5, 2000),
         fields(L | W, 5, 2000),
         '3'},
        {"long packets asked without the CRC: the check falls to 1",
         {1, 3000, 0, false, 1},
         plainFields('1') + fields(L, 1, 9024),
         fields(L, 1, 3000),
         '1'},
        {"long packets under the user's 2-character check: it stays, and it is agreed",
         {31, 9024, 9024, false, 2},
         plainFields('2') + fields(L | W, 31, 9024),
         fields(L | W, 31, 9024),
         '2'},
        {"the user's 2-character check against a partner asking for the CRC: 1",
         {1, 9024, 0, false, 2},
         plainFields('3') + fields(L, 1, 9024),
         fields(L, 1, 9024),
         '1'},
        {"a window beyond 31 counts as 31",
         {31, 0, 0, false, 2},
         plainFields('2') + fields(W, 60, 0),
         fields(W, 31, 0),
         '2'},
        {"a second CAPAS character: WINDO and MAXLX follow the last",
         {4, 0, 0, true, 1},
         plainFields('1') + toChar(W | A | kCapabilityMore) + toChar(16) + toChar(3) + toChar(0) +
             toChar(0),
         fields(W | A, 3, 0),
         '1'},
        {"fields cut short: what is missing is not asked for",
         {4, 9024, 0, false, 1},
         plainFields('3') + toChar(W | L),
         fields(L, 1, 0),
         '3'},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.mine);
        EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
            line.setCheckType(1);
            line.send('S', 0, c.partnerInit);
            auto y = line.receive(3000);
            ASSERT_TRUE(y.has_value());
            ASSERT_EQ(y->type, 'Y');
            ASSERT_GE(y->data.size(), 9u);
            EXPECT_EQ(visible(y->data.substr(9)), visible(c.answerFields));
            EXPECT_EQ(y->data[7], c.answerCheck);
            line.setCheckType(c.answerCheck - '0');
            line.send('B', 1, "");
            auto b = line.receive(3000);
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(b->type, 'Y');
        }));
        startAgain();
    }
}

struct OfferCase {
    const char* name;
    Wishes mine;
    std::string offerFields;  // after the ninth of the program's send-init
    char offerCheck;
};

TEST_F(Negotiation, TheSenderAsksOnlyForWhatTheUserTurnedOn) {
    const int L = kCapabilityLong, W = kCapabilityWindow, A = kCapabilityAttributes;
    const OfferCase cases[] = {
        {"nothing asked: nine fields", {}, "", '1'},
        {"a window", {4, 0, 0, false, 2}, fields(W, 4, 0), '2'},
        {"attributes", {1, 0, 0, true, 1}, fields(A, 1, 0), '1'},
        {"receiving long packets asks for the CRC",
         {1, 3000, 0, false, 1},
         fields(L, 1, 3000),
         '3'},
        {"sending long packets only: that length", {1, 0, 5000, false, 1}, fields(L, 1, 5000), '3'},
        {"long packets under a 2-character check the user chose: the check stays",
         {1, 9024, 9024, false, 2},
         fields(L, 1, 9024),
         '2'},
        {"everything", {31, 9024, 9024, true, 3}, fields(L | W | A, 31, 9024), '3'},
    };
    drives().writeFile("HELLO.TXT", "hello\r\n");
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.mine);
        EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
            line.setCheckType(1);
            auto s = line.receive(3000);
            ASSERT_TRUE(s.has_value());
            ASSERT_EQ(s->type, 'S');
            ASSERT_GE(s->data.size(), 9u);
            EXPECT_EQ(visible(s->data.substr(9)), visible(c.offerFields));
            EXPECT_EQ(s->data[7], c.offerCheck);
            // A plain partner: nine fields and the 1-character check.
            line.send('E', s->seq, "no thanks");
        }));
        startAgain();
    }
}

// Reads the program's next line raw, start-of-packet through end-of-line.
std::string rawLine(partner::PacketLine& line) {
    std::string got;
    for (int i = 0; i < 100 && got.find('\r') == std::string::npos; ++i) got += line.readFor(30);
    const size_t mark = got.find('\x01');
    const size_t end = got.find('\r', mark == std::string::npos ? 0 : mark);
    if (mark == std::string::npos || end == std::string::npos) return got;
    return got.substr(mark, end - mark + 1);
}

// One data packet as it went on the line: its number, whether it went long, its data
// (the letters of the test need no prefixes) and the block check it carried.
struct DataPacket {
    int seq = 0;
    bool isLong = false;
    std::string data;
    std::string check;
};

// Reads the data packets the program sends, acknowledging each, up to its end of file;
// `check` is the block check agreed. Fails the test on a packet that does not verify.
std::vector<DataPacket> takeDataPackets(partner::PacketLine& line, int check) {
    std::vector<DataPacket> packets;
    for (int i = 0; i < 400; ++i) {
        const std::string d = rawLine(line);
        if (d.size() < 6 || d[3] == 'Z') {
            line.send('Y', d.size() > 2 ? partner::unChar(d[2]) : 0, "");
            break;
        }
        EXPECT_EQ(d[3], 'D');
        DataPacket p;
        p.seq = partner::unChar(d[2]);
        p.isLong = d[1] == ' ';
        if (p.isLong) {
            // MARK, LEN = tochar(0), SEQ, TYPE, LENX1, LENX2, HCHECK, data, check, EOL.
            const int count = partner::unChar(d[4]) * 95 + partner::unChar(d[5]);
            EXPECT_EQ(d.substr(6, 1), partner::blockCheck(d.substr(1, 5), 1)) << "HCHECK";
            EXPECT_EQ(d.size(), 7 + static_cast<size_t>(count) + 1);
            p.data = d.substr(7, static_cast<size_t>(count - check));
            p.check = d.substr(7 + p.data.size(), static_cast<size_t>(check));
            EXPECT_EQ(p.check, partner::blockCheck(d.substr(1, 6 + p.data.size()), check));
        } else {
            const int n = partner::unChar(d[1]) - 2 - check;
            p.data = d.substr(4, static_cast<size_t>(n));
            p.check = d.substr(4 + p.data.size(), static_cast<size_t>(check));
            EXPECT_EQ(p.check, partner::blockCheck(d.substr(1, 3 + p.data.size()), check));
        }
        packets.push_back(p);
        line.send('Y', p.seq, "");
    }
    return packets;
}

// The block check agreed and the packet format that follows, by the user's check and
// the partner's answer to an offer of long packets: the data starts with plain packets
// and goes long after kSoundRunToGrow of them went through at once, under the CRC only.
struct LongOfferCase {
    const char* name;
    int userCheck;
    char answerCheck;  // CHKT of the partner's answer
    int agreedCheck;
    bool goesLong;
};

TEST_F(Negotiation, DataStartsPlainAndGoesLongUnderTheCrcOnceTheLineCarriesIt) {
    // Letters without runs or prefixes: the data field is the text itself.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    drives().writeFile("LONG.TXT", text);
    const LongOfferCase cases[] = {
        {"the start-up check is raised to the CRC", 1, '3', 3, true},
        {"the CRC the user chose", 3, '3', 3, true},
        {"a 2-character check the user chose and the partner kept", 2, '2', 2, false},
        {"a 2-character check against a partner asking for the CRC", 2, '3', 1, false},
    };
    for (const LongOfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        apply({1, 3000, 0, false, c.userCheck});
        std::vector<DataPacket> packets;
        EXPECT_TRUE(runCommand(sendCommand, "long.txt\r", [&] {
            line.setCheckType(1);
            auto s = line.receive(3000);
            ASSERT_TRUE(s.has_value());
            line.send('Y', s->seq, plainFields(c.answerCheck) + fields(kCapabilityLong, 1, 3000));
            line.setCheckType(c.agreedCheck);
            auto f = line.receive(3000);
            ASSERT_TRUE(f.has_value());
            EXPECT_EQ(f->type, 'F');  // small: the plain format
            line.send('Y', f->seq, "");
            packets = takeDataPackets(line, c.agreedCheck);
            auto b = line.receive(3000);
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(b->type, 'B');
            line.send('Y', b->seq, "");
        }));
        EXPECT_NE(output().find("Completed"), std::string::npos);
        std::string arrived;
        for (const DataPacket& p : packets) arrived += p.data;
        EXPECT_EQ(arrived, text);
        // What a plain packet carries: LEN's 94 less SEQ, TYPE, the check and the reserve
        // of the repeat prefix. While the line is on trial the length is a quarter of
        // the data answered at once: five plain packets, then one a quarter longer.
        const size_t plain = 94 - 3 - c.agreedCheck - 2;
        const int plainOnes = kTrialShare + 1;
        ASSERT_GT(packets.size(), static_cast<size_t>(plainOnes));
        for (int i = 0; i < plainOnes; ++i) {
            EXPECT_FALSE(packets[i].isLong) << i;
            EXPECT_EQ(packets[i].data.size(), plain) << i;
        }
        const DataPacket& next = packets[plainOnes];
        EXPECT_EQ(next.isLong, c.goesLong);
        EXPECT_EQ(next.data.size(), c.goesLong ? plainOnes * plain / kTrialShare : plain);
        startAgain();
    }
}

// The partner's packets of a window, sent out of order and one twice: each is
// acknowledged on its own, the gap NAKed once, the file written in order.
TEST_F(Negotiation, AReceiverTakesAWindowOutOfOrder) {
    apply({4, 0, 0, false, 1});
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        line.setCheckType(1);
        line.send('S', 0, plainFields('1') + fields(kCapabilityWindow, 4, 0));
        auto y = line.receive(3000);
        ASSERT_TRUE(y.has_value());
        EXPECT_EQ(visible(y->data.substr(9)), visible(fields(kCapabilityWindow, 4, 0)));
        line.send('F', 1, "W.TXT");
        auto f = line.receive(3000);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->type, 'Y');
        // Packets 2 to 5 of the window, in the order 2, 4, 5, 4 again, 3.
        line.send('D', 2, "one ");
        line.send('D', 4, "three ");
        line.send('D', 5, "four");
        line.send('D', 4, "three ");
        line.send('D', 3, "two ");
        std::vector<std::string> answers;
        for (int i = 0; i < 6; ++i) {
            auto p = line.receive(2000);
            if (!p) break;
            answers.push_back(std::string(1, p->type) + std::to_string(p->seq));
        }
        // 2 acknowledged; 4 acknowledged and 3 NAKed; 5 acknowledged, and 3, just asked
        // for, not asked for again; the repeat of 4 acknowledged again, without a NAK;
        // then 3.
        EXPECT_EQ(answers, (std::vector<std::string>{"Y2", "Y4", "N3", "Y5", "Y4", "Y3"}));
        line.send('Z', 6, "");
        auto z = line.receive(3000);
        ASSERT_TRUE(z.has_value());
        EXPECT_EQ(z->type, 'Y');
        EXPECT_EQ(z->seq, 6);
        line.send('B', 7, "");
        auto b = line.receive(3000);
        ASSERT_TRUE(b.has_value());
    }));
    EXPECT_EQ(drives().readFile("W.TXT"), "one two three four");
}

// Under a window of 8 the answers may gather two at a time, but never while the
// partner waits for them: a partner that sends one packet and waits for its answer
// gets each at once, long before the program's time-out; one that sends a burst gets
// every answer, in order.
TEST_F(Negotiation, AReceiverAnswersEachPacketWhetherMoreComeOrNot) {
    apply({8, 0, 0, false, 1});
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        line.setCheckType(1);
        line.send('S', 0, plainFields('1') + fields(kCapabilityWindow, 8, 0));
        ASSERT_TRUE(line.receive(3000).has_value());
        line.send('F', 1, "G.TXT");
        ASSERT_TRUE(line.receive(3000).has_value());
        int seq = 2;
        for (const char* piece : {"one ", "two ", "three "}) {
            line.send('D', seq, piece);
            auto y = line.receive(400);  // well within the program's 1 s time-out
            ASSERT_TRUE(y.has_value()) << piece;
            EXPECT_EQ(y->type, 'Y');
            EXPECT_EQ(y->seq, seq);
            ++seq;
        }
        for (const char* piece : {"a", "b", "c", "d", "e"}) line.send('D', seq++, piece);
        std::string answers;
        for (int i = 0; i < 5; ++i) {
            auto p = line.receive(400);
            if (!p) break;
            answers += std::string(1, static_cast<char>(p->type)) + std::to_string(p->seq) + " ";
        }
        EXPECT_EQ(answers, "Y5 Y6 Y7 Y8 Y9 ");
        line.send('Z', seq, "");
        auto z = line.receive(3000);
        ASSERT_TRUE(z.has_value());
        EXPECT_EQ(z->type, 'Y');
        EXPECT_EQ(z->seq, seq);
        line.send('B', seq + 1, "");
        ASSERT_TRUE(line.receive(3000).has_value());
        EXPECT_EQ(line.damagedCount(), 0);
    }));
    EXPECT_EQ(drives().readFile("G.TXT"), "one two three abcde");
}

}  // namespace
