// RECEIVE against a scripted sender: duplicates answered again within their bound,
// packets out of order answered with NAKs, the limits, the end-of-file rules and the
// three destinations.
#include "transfer/receive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "console/screen_model.h"
#include "host/fcb.h"
#include "host/printer.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "support/pty_harness.h"
#include "support/serial_line.h"
#include "transfer/send.h"
#include "transfer/server.h"
#include "transfer/transfer_fixture.h"

namespace {

// True when a descriptor of this process is open on a file whose name ends in `name`.
bool openInThisProcess(const std::string& name) {
    // Both calls below take this error code so that they report failure through it instead of
    // throwing. A link that can't be read gives an empty target, which is shorter than the name
    // looked for and is passed over. If the directory itself can't be opened the loop has no
    // entries and the answer is false.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The length test comes first because the subtraction in the comparison is unsigned and
        // would wrap for a shorter target. For "/tmp/x/A.TXT" and "A.TXT" the comparison starts at
        // 12 - 5 = 7. Only the ending is compared, so the directory the file lies in doesn't
        // matter.
        if (target.size() >= name.size() &&
            target.compare(target.size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

// The two characters after ESC Y are row and column, each with 32 added: '&' is 38, so row 6, and
// '6' is 54, so column 22, just behind the label "Receiving:". ESC K clears the rest of the row,
// so a shorter word leaves nothing of a longer one.
constexpr char kStateField[] = "\x1bY&6\x1bK";
// After the final word: the 25th line cleared, the cursor parked at row 17, column 0.
constexpr char kReportEnd[] = "\x1bj\x1bx1\x1bY8 \x1bl\x1bk\x1by1\x1bY1 ";
// Row 10 ('*' is 42), column 22, behind the label "Last error:". The clearing sequence is not part
// of this string, so a test that appends a message to it expects the text directly after the
// cursor move.
constexpr char kErrorField[] = "\x1bY*6";

// The partner's send-init data, asking for block check `check`.
std::string initAsking(int check) {
    // The check type travels as a digit character, not as a number: 3 becomes '3'. The other
    // fields keep the defaults of InitFields.
    partner::InitFields f;
    f.checkType = static_cast<char>('0' + check);
    return partner::buildInitData(f);
}
const std::string kInit = initAsking(1);

// A row taken from the screen model can end in blanks up to the screen's width. Removing them lets
// a test compare it with the visible text alone; leading blanks stay, since they show the column
// where a label starts.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One packet the partner sends and the answer it must get ('-' for none).
struct Step {
    // For 'S' the step's own data is not sent: play() puts in a send-init that asks for the check
    // type of the whole run. That is why one constant step serves runs with check 1, 2 and 3.
    char type;
    int seq;
    std::string data;
    char answer;
    // Not looked at when the answer is '-', and neither is answerData; such steps carry 0 here
    // only to fill the place.
    int answerSeq;
    std::string answerData = "";  // checked except for the answer to a send-init
    // The packet is built correctly and then altered by one bit, so it arrives with its type and
    // number readable but with a check that does not match.
    bool damaged = false;
};

struct ExchangeCase {
    // Also the last part of the test's name, so within one suite it must be unique and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<Step> steps;
    // The count the status screen must show at the end. Not every refused packet adds to it: a
    // header with the wrong number gets a NAK and leaves it at 0, while data two numbers ahead
    // gets a NAK and makes it 1.
    uint16_t retries;
    const char* finalWord;
    // An empty string is a different expectation from nullptr: the file may stay but nothing of it
    // was written. That is the result when "abc" is still held in the unfinished 128-byte record
    // as the transfer fails.
    const char* fileA;  // contents of A.TXT afterwards, nullptr when it must not exist
    bool keep = false;  // SET INCOMPLETE KEEP
    int check = 1;      // block check asked for by both sides (send-inits always go with 1)
};
// With this, GoogleTest names the case in its messages instead of dumping the bytes of the
// structure.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// Base of the RECEIVE tests. play() acts as the partner in strict turn, one packet and then its
// answer, so a test states the whole conversation as a list. Faults in timing or lost packets are
// outside what it can express; tests that need those drive the line themselves or use
// partnerSend().
class ReceiveTest : public TransferFixture {
  protected:
    // Plays the steps: send-inits and their answers with check type 1, every other
    // packet and answer with `check`.
    void play(const std::vector<Step>& steps, int check = 1) {
        for (const Step& s : steps) {
            line.setCheckType(s.type == 'S' ? 1 : check);
            std::string wire = partner::buildPacket(
                s.type, s.seq, s.type == 'S' ? initAsking(check) : s.data, line.checkType());
            // The change comes after buildPacket() has worked out the check, and in the character
            // before the last one. Damaging an earlier character could alter the length, number or
            // type and so test a different packet.
            if (s.damaged) wire[wire.size() - 2] ^= 0x01;
            line.sendRaw(wire);
            // Silence can only be shown by waiting, so each such step costs 300 ms. A late answer
            // would also be taken for the answer to the next step, which is why these steps stand
            // last in their lists.
            if (s.answer == '-') {
                EXPECT_FALSE(line.receive(300).has_value()) << "no answer to " << s.type << s.seq;
                continue;
            }
            auto p = line.receive(3000);
            // A failed ASSERT returns from play() only. The remaining steps are not sent, but the
            // caller's script goes on after the call, and the command under test still has to come
            // to its own end.
            ASSERT_TRUE(p.has_value()) << "no answer to " << s.type << s.seq;
            EXPECT_EQ(p->type, s.answer) << "answer to " << s.type << s.seq;
            EXPECT_EQ(p->seq, s.answerSeq) << "answer to " << s.type << s.seq;
            // The acknowledgment of a send-init carries the program's own parameters, so its data
            // is left alone. A NAK to a send-init has no such data and is compared like every
            // other answer.
            if (s.type != 'S' || s.answer != 'Y') {
                EXPECT_EQ(p->data, s.answerData) << "answer to " << s.type << s.seq;
            }
        }
    }
};

class ReceiveExchanges : public ReceiveTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ReceiveExchanges, AnswersEachPacket) {
    const ExchangeCase& c = GetParam();
    sessionFlags.discardIncomplete = c.keep ? 0 : 1;
    // Both variables are set, so that the program asks for the same check type as the send-init
    // that play() builds. If only one side asked for type 3, the packets after the send-init would
    // not be readable to both.
    chosenBlockCheck = static_cast<uint8_t>(c.check);
    activeParams.blockCheck = static_cast<uint8_t>(c.check);
    // The command is expected to return true even in the cases that end in "Failed" or
    // "Interrupted"; how the transfer itself went is read from the final word on the screen.
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] { play(c.steps, c.check); }));
    EXPECT_EQ(retriesShown(), c.retries);
    // Word and closing sequence are searched for as one string. This proves that the word is the
    // last one written to the field and that the 25th line was cleared and the cursor parked
    // straight after it.
    EXPECT_NE(output().find(std::string(kStateField) + c.finalWord + kReportEnd), std::string::npos)
        << visible(output());
    if (c.fileA) {
        EXPECT_EQ(drives().readFile("A.TXT"), c.fileA);
    } else {
        EXPECT_FALSE(drives().exists("A.TXT"));
    }
}

// The opening that nearly every exchange shares. The three bytes of the data step are far below
// the 128 of a record, so they reach the disk only when the file is closed, not when the packet is
// acknowledged.
const Step kS0{'S', 0, "", 'Y', 0};
const Step kF1{'F', 1, "A.TXT", 'Y', 1};
const Step kD2{'D', 2, "abc", 'Y', 2};

// In the case where data is repeated too often, the first copy is written to the buffer, four
// repeats are acknowledged and counted, and the fifth gets the error packet in place of an
// acknowledgment: retries 4. The three bytes held are not stored, so A.TXT reads as empty. In the
// repeated-data case the file is "abcdef", not "abcabcdef", because a repeat is acknowledged
// without its data being taken again.
INSTANTIATE_TEST_SUITE_P(
    Receive, ReceiveExchanges,
    ::testing::Values(
        ExchangeCase{"InitNumberSetsTheNextNumber",
                     {{'S', 5, "", 'Y', 5},
                      {'F', 6, "A.TXT", 'Y', 6},
                      {'D', 7, "abc", 'Y', 7},
                      {'Z', 8, "", 'Y', 8},
                      {'B', 9, "", 'Y', 9}},
                     0,
                     "Completed",
                     "abc"},
        ExchangeCase{
            "HeaderWithAnotherNumberGetsAPlainNak",
            {kS0, {'F', 3, "A.TXT", 'N', 1}, kF1, kD2, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
            0,
            "Completed",
            "abc"},
        ExchangeCase{"RepeatedInitIsAnsweredAgain",
                     {kS0, kS0, kF1, kD2, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
                     1,
                     "Completed",
                     "abc"},
        ExchangeCase{"RepeatedDataIsAcknowledgedNotWritten",
                     {kS0,
                      kF1,
                      kD2,
                      kD2,
                      {'D', 3, "def", 'Y', 3},
                      {'Z', 4, "", 'Y', 4},
                      {'B', 5, "", 'Y', 5}},
                     1,
                     "Completed",
                     "abcdef"},
        ExchangeCase{
            "DataTwoAheadIsNakked",
            {kS0, kF1, {'D', 3, "xyz", 'N', 2}, kD2, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
            1,
            "Completed",
            "abc"},
        ExchangeCase{"RepeatedHeaderIsAcknowledgedAgain",
                     {kS0, kF1, kF1, kD2, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
                     1,
                     "Completed",
                     "abc"},
        ExchangeCase{
            "RepeatedEndOfFileIsAcknowledgedAgain",
            {kS0, kF1, kD2, {'Z', 3, "", 'Y', 3}, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
            1,
            "Completed",
            "abc"},
        ExchangeCase{
            "EndOfFileWithAnotherNumberIsNakked",
            {kS0, kF1, kD2, {'Z', 6, "", 'N', 3}, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
            1,
            "Completed",
            "abc"},
        ExchangeCase{"DiscardedEndOfFileDeletesTheFileAndIsInterrupted",
                     {kS0, kF1, kD2, {'Z', 3, "D", 'Y', 3}, {'B', 4, "", 'Y', 4}},
                     0,
                     "Interrupted",
                     nullptr},
        ExchangeCase{"DiscardedFileStaysInterruptedAfterAWholeOne",
                     {kS0,
                      kF1,
                      kD2,
                      {'Z', 3, "D", 'Y', 3},
                      {'F', 4, "B.TXT", 'Y', 4},
                      {'D', 5, "b", 'Y', 5},
                      {'Z', 6, "", 'Y', 6},
                      {'B', 7, "", 'Y', 7}},
                     0,
                     "Interrupted",
                     nullptr},
        ExchangeCase{"DiscardedEndOfFileKeptUnderKeepIsInterrupted",
                     {kS0, kF1, kD2, {'Z', 3, "D", 'Y', 3}, {'B', 4, "", 'Y', 4}},
                     0,
                     "Interrupted",
                     "abc",
                     true},
        ExchangeCase{"DiscardedFileKeptUnderKeepStaysInterruptedAfterAWholeOne",
                     {kS0,
                      kF1,
                      kD2,
                      {'Z', 3, "D", 'Y', 3},
                      {'F', 4, "B.TXT", 'Y', 4},
                      {'D', 5, "b", 'Y', 5},
                      {'Z', 6, "", 'Y', 6},
                      {'B', 7, "", 'Y', 7}},
                     0,
                     "Interrupted",
                     "abc",
                     true},
        ExchangeCase{"WholeFileUnderKeepIsCompleted",
                     {kS0, kF1, kD2, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}},
                     0,
                     "Completed",
                     "abc",
                     true},
        ExchangeCase{
            "BreakDuringDataFails", {kS0, kF1, kD2, {'B', 3, "", '-', 0}}, 0, "Failed", ""},
        ExchangeCase{"UnexpectedTypeFails", {kS0, kF1, {'Q', 2, "", '-', 0}}, 0, "Failed", ""},
        ExchangeCase{
            "DataRepeatedTooOftenGivesUp",
            {kS0, kF1, kD2, kD2, kD2, kD2, kD2, {'D', 2, "abc", 'E', 2, "?Unable to receive data"}},
            4,
            "Failed",
            ""},
        ExchangeCase{"DamagedDataIsNakkedAndCounted",
                     {kS0,
                      kF1,
                      {'D', 2, "abc", 'N', 2, "", true},
                      kD2,
                      {'Z', 3, "", 'Y', 3},
                      {'B', 4, "", 'Y', 4}},
                     1,
                     "Completed",
                     "abc"},
        // A damaged packet that reads as a send-init decides nothing: the agreed check
        // stays in force for the packets that follow. Before the first header it is
        // answered with the send-init's answer again, not with a NAK.
        ExchangeCase{"DamagedInitWhileAwaitingTheHeaderKeepsType3",
                     {kS0,
                      {'S', 1, "", 'Y', 0, "", true},
                      kF1,
                      kD2,
                      {'Z', 3, "", 'Y', 3},
                      {'B', 4, "", 'Y', 4}},
                     1,
                     "Completed",
                     "abc",
                     false,
                     3},
        ExchangeCase{"DamagedInitWhileAwaitingDataKeepsType2",
                     {kS0,
                      kF1,
                      {'S', 2, "", 'N', 2, "", true},
                      kD2,
                      {'Z', 3, "", 'Y', 3},
                      {'B', 4, "", 'Y', 4}},
                     1,
                     "Completed",
                     "abc",
                     false,
                     2}),
    [](const auto& param) { return std::string(param.param.name); });

// Damaged packets are bounded differently from repeats: each of the five still gets its NAK, and
// the error packet comes in addition, without a sixth packet from the sender to bring it out.
TEST_F(ReceiveTest, FiveDamagedPacketsEndWithTheErrorPacket) {
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        std::vector<Step> steps = {kS0, kF1};
        // The number stays 2 throughout, since a packet that fails its check must not move the
        // expected number on.
        for (int i = 0; i < 5; ++i) steps.push_back({'D', 2, "abc", 'N', 2, "", true});
        play(steps);
        auto e = line.receive(3000);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->type, 'E');
        EXPECT_EQ(e->data, "?Unable to receive data");
    }));
    EXPECT_NE(output().find(std::string(kErrorField) + "?Unable to receive data"),
              std::string::npos);
}

// The send-init arrives twice, and the second answer must offer type 3 again. A program that went
// back to type 1 on the repeat would disagree with the partner about every packet after it.
TEST_F(ReceiveTest, RepeatedInitKeepsTheAgreedCheckType) {
    chosenBlockCheck = 3;
    activeParams.blockCheck = 3;
    partner::InitFields mine;
    mine.checkType = '3';
    const std::string init = partner::buildInitData(mine);
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        // Send-inits and their answers go with check type 1 whatever is being agreed, because
        // neither side can know the other's wish before they are exchanged.
        line.setCheckType(1);
        for (int copy = 0; copy < 2; ++copy) {
            // The first acknowledgment is lost on its way; the send-init comes again.
            line.send('S', 0, init);
            auto y = line.receive(3000);
            ASSERT_TRUE(y.has_value());
            EXPECT_EQ(y->type, 'Y');
            EXPECT_EQ(partner::parseInitData(y->data).checkType, '3') << "answer " << copy;
        }
        // The rest runs under type 3, so these answers are readable only if the agreement survived
        // the repeated send-init. The header has number 1 because both copies of the send-init
        // carried number 0.
        play({{'F', 1, "A.TXT", 'Y', 1},
              {'D', 2, "abc", 'Y', 2},
              {'Z', 3, "", 'Y', 3},
              {'B', 4, "", 'Y', 4}},
             3);
    }));
    EXPECT_EQ(drives().readFile("A.TXT"), "abc");
    EXPECT_NE(output().find(std::string(kStateField) + "Completed"), std::string::npos);
}

// A sender that follows the letter of the exchange takes a NAK for the next number as
// the acknowledgment of its send-init, without the parameters in it, and goes on with
// the defaults. Faults around the send-init must never lead it there: the program then
// decodes with what it agreed, and a file of control, prefix and 8-bit characters
// arrives byte for byte.
struct InitFaultCase {
    const char* name;
    // Three lists of packet numbers, used by the cases below for partner packets that arrive
    // damaged, partner packets that are dropped, and answers that are lost. {{1}, {}, {0}} loses
    // the program's first answer and then damages the send-init that the partner repeats because
    // of it.
    partner::ScriptedFaults faults;  // by the numbers of the partner's packets
    int check;                       // asked for by both sides
    bool viaServer = false;          // received by SERVER instead of RECEIVE
    // Decides who acts first after a loss. With 400 the partner repeats its send-init before the
    // program's second is over; with 1500 the program times out first and must send something that
    // the partner can't take for a bare acknowledgment.
    int partnerWaitMs = 400;         // before the partner sends again; the program's is 1 s
};
void PrintTo(const InitFaultCase& c, std::ostream* os) { *os << c.name; }

class ReceiveInitFaults : public ReceiveTest,
                          public ::testing::WithParamInterface<InitFaultCase> {};

// Runs a complete batch through the faults and then compares contents. The final word alone would
// not do: a partner that had gone on with the defaults could still finish the exchange while the
// program decoded its data by other rules.
TEST_P(ReceiveInitFaults, LetterPartnerDeliversEveryByte) {
    const InitFaultCase& c = GetParam();
    chosenBlockCheck = static_cast<uint8_t>(c.check);
    activeParams.blockCheck = static_cast<uint8_t>(c.check);
    partner::PartnerConfig config;
    config.letter = true;
    config.checkType = static_cast<char>('0' + c.check);
    // Both prefixes are asked for on purpose, and the files below are full of the same characters.
    // If the partner sent them unprefixed while the program expected prefixes, a plain '&' or '~'
    // would be read as the start of a sequence and the bytes would come out wrong.
    config.eightBit = '&';
    config.repeat = '~';
    config.retryMs = c.partnerWaitMs;
    config.faults = c.faults;
    // The second file mixes the prefix characters themselves, a control character, and bytes with
    // the top bit set, among them 0xA6 and 0xFE, which are '&' and '~' with that bit added. The
    // run of 300 '~' calls for repeat counts of the very character that introduces them.
    const std::vector<partner::FileToSend> files = {
        {"TWO.BIN", "\x19\x7E"},
        {"MIX.BIN", "&~~~~#\x19\x7E\xC1\xA6\xFE" + std::string(300, '~') + "&&#"}};
    partner::PartnerResult result;
    auto script = [&] {
        result = partner::partnerSend(line, files, config, 20000);
        // SERVER goes on waiting for commands after the files, so the script has to finish it or
        // runCommand() would not come back. The line is set to check type 1 first because the
        // transfer may have left it at type 3.
        if (c.viaServer) {
            line.setCheckType(1);
            line.send('G', 0, "F");
            EXPECT_TRUE(line.receive(3000).has_value()) << "no answer to the finish";
        }
    };
    EXPECT_TRUE(c.viaServer ? runCommand(serverCommand, "\r", script)
                            : runCommand(receiveCommand, "\r", script));
    EXPECT_TRUE(result.completed) << result.error;
    EXPECT_EQ(result.agreedCheck, c.check) << "the partner fell back to the defaults";
    for (const auto& f : files) {
        const std::string got = drives().readFile(f.name);
        // Finds the first byte that differs, only for the message. It can't pass the end of the
        // received data, so substr() below is within range even when the file is empty or cut
        // short. The comparison is a plain boolean so that a failure doesn't print the whole
        // binary contents.
        size_t at = 0;
        while (at < got.size() && at < f.data.size() && got[at] == f.data[at]) ++at;
        EXPECT_TRUE(got == f.data) << f.name << ": " << got.size() << " bytes of " << f.data.size()
                                   << ", from byte " << at << " " << hexBytes(got.substr(at, 8));
    }
    if (!c.viaServer) {
        EXPECT_NE(output().find(std::string(kStateField) + "Completed"), std::string::npos)
            << visible(output());
    }
}

// Packet numbers: the partner's packets 0 (its send-init), 1 (the send-init again, or
// the first header when the answer came through)...; the program's answers 0 (the
// answer to the send-init), 1...
INSTANTIATE_TEST_SUITE_P(
    Receive, ReceiveInitFaults,
    ::testing::Values(
        InitFaultCase{"NoFaultsType1", {}, 1}, InitFaultCase{"NoFaultsType3", {}, 3},
        InitFaultCase{"AnswerLostType3", {{}, {}, {0}}, 3},
        InitFaultCase{"AnswerLostRepeatDamagedType1", {{1}, {}, {0}}, 1},
        InitFaultCase{"AnswerLostRepeatDamagedType3", {{1}, {}, {0}}, 3},
        InitFaultCase{"AnswerLostRepeatDamagedThroughTheServer", {{1}, {}, {0}}, 3, true},
        InitFaultCase{"AnswerLostRepeatDroppedType1", {{}, {1}, {0}}, 1},
        InitFaultCase{"AnswerLostProgramWaitsLessType1", {{}, {}, {0}}, 1, false, 1500},
        InitFaultCase{"AnswerLostProgramWaitsLessType3", {{}, {}, {0}}, 3, true, 1500},
        InitFaultCase{"AnswersLostTwiceRepeatsDamagedType3", {{1, 2}, {}, {0, 1}}, 3},
        InitFaultCase{"FirstHeaderDamagedType1", {{1}, {}, {}}, 1},
        InitFaultCase{"FirstHeaderDamagedType3", {{1}, {}, {}}, 3},
        InitFaultCase{"FirstHeaderDroppedThroughTheServer", {{}, {1}, {}}, 1, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReceiveTest, ErrorPacketIsShownAndNotAnswered) {
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        // The '-' step shows that an error packet ends the exchange in silence. An answer to it
        // could find the partner already gone, or be taken for part of its next transfer.
        play({kS0, kF1, {'E', 2, "Sender gave up", '-', 0}});
    }));
    EXPECT_NE(output().find(std::string(kErrorField) + "Sender gave up"), std::string::npos)
        << visible(output());
    EXPECT_NE(output().find(std::string(kStateField) + "Failed"), std::string::npos);
}

// The machine tells its counts to the sink in its record, and nothing else shows them.
TEST_F(ReceiveTest, CountsGoToTheRecordsSink) {
    // The recorder stands in the transfer record before the start, so it hears the first counts as
    // well. It is declared before the record that points to it and so outlives it.
    CountRecorder recorder;
    Transfer t;
    t.progress = &recorder;
    // A command made for this test, since it needs its own transfer record. The line is confirmed
    // first, and && keeps the transfer from starting when that fails.
    const auto receive = [&] {
        return confirmLine() && startReceive(t) ? CommandOutcome::kSucceeded
                                                : CommandOutcome::kFailed;
    };
    EXPECT_TRUE(runCommand(receive, "\r", [&] {
        play({kS0,
              kF1,
              {'D', 2, "abc", 'N', 2, "", true},
              kD2,
              {'Z', 3, "", 'Y', 3},
              {'B', 4, "", 'Y', 4}});
    }));
    EXPECT_EQ(drives().readFile("A.TXT"), "abc");
    // The order matters as much as the numbers. The damaged packet raises the retries to 1 and
    // leaves the packets at 2, which is told once more; the intact copy then makes it 3.
    EXPECT_EQ(recorder.told,
              (std::vector<std::string>{"retries 0", "packets 0", "packets 1", "packets 2",
                                        "retries 1", "packets 2", "packets 3", "packets 4"}));
    // The two positions are row 8 ('(' is 40) and row 9 (')' is 41), column 22, where the counts
    // would stand on the status screen.
    EXPECT_EQ(output().find("\x1bY(6"), std::string::npos) << visible(output());  // Packets
    EXPECT_EQ(output().find("\x1bY)6"), std::string::npos) << visible(output());  // Retries
}

TEST_F(ReceiveTest, RemoteModeWritesOnlyTheRetriesAndTheErrors) {
    // In remote mode the status screen is not drawn. One damaged packet and one error packet are
    // enough to bring out both of the things that are still written, and the list further down
    // names parts of the full screen that must be missing.
    sessionFlags.remoteMode = 1;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        play({kS0, kF1, {'D', 2, "abc", 'N', 2, "", true}, {'E', 2, "Sender gave up", '-', 0}});
    }));
    EXPECT_NE(output().find("\x1bY)6\x1bK1"), std::string::npos) << visible(output());  // Retries
    EXPECT_NE(output().find(std::string(kErrorField) + "Sender gave up"), std::string::npos)
        << visible(output());
    for (const char* absent : {"File name:", "Receiving: In progress", "A.TXT", "Failed"}) {
        EXPECT_EQ(output().find(absent), std::string::npos)
            << absent << " in " << visible(output());
    }
}

TEST_F(ReceiveTest, SilentSenderMakesTheInitStateGiveUpAfterSixteen) {
    // The first wait ends by the one-second time-out; the rest by damaged packets.
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        line.setCheckType(1);
        int naks = 0;
        // Each turn reads one answer and provokes the next. It ends with the error packet, or
        // after three seconds of silence, so a program that stops answering fails the count below
        // instead of hanging the test.
        for (;;) {
            auto p = line.receive(3000);
            if (!p) break;
            if (p->type == 'E') {
                EXPECT_EQ(p->data, "?Unable to receive initiate");
                break;
            }
            EXPECT_EQ(p->type, 'N');
            // No send-init has been accepted yet, so the number asked for stays 0 in all sixteen
            // NAKs.
            EXPECT_EQ(p->seq, 0);
            ++naks;
            // A damaged send-init makes the wait end at once.
            std::string wire = partner::buildPacket('S', 0, kInit, 1);
            wire[wire.size() - 2] ^= 0x01;
            line.sendRaw(wire);
        }
        EXPECT_EQ(naks, 16);
    }));
    EXPECT_EQ(retriesShown(), 16);
}

struct InterruptCase {
    const char* name;
    bool keep;
    const char* fileA;
    const char* finalWord;  // a cancelled file makes the transfer "Interrupted"
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class ReceiveInterrupt : public ReceiveTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(ReceiveInterrupt, CtrlXCancelsOneFileAndTheNextArrives) {
    const InterruptCase& c = GetParam();
    sessionFlags.discardIncomplete = c.keep ? 0 : 1;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        play({kS0, kF1, kD2});
        typeKeys("\x18");
        // Gives the program time to take the key before the next packet arrives. Without the pause
        // the packet could be answered first, with a plain acknowledgment instead of one that
        // carries "X".
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The cancel request travels back in the data of the acknowledgment, and the sender
        // responds by ending the file with "D". The data of packet 3 is still taken, so the kept
        // file holds "abcdef". The request covers this file alone: packet 6 is acknowledged with
        // no data.
        play({{'D', 3, "def", 'Y', 3, "X"},
              {'Z', 4, "D", 'Y', 4},
              {'F', 5, "B.TXT", 'Y', 5},
              {'D', 6, "second", 'Y', 6},
              {'Z', 7, "", 'Y', 7},
              {'B', 8, "", 'Y', 8}});
    }));
    if (c.fileA) {
        EXPECT_EQ(drives().readFile("A.TXT"), c.fileA);
    } else {
        EXPECT_FALSE(drives().exists("A.TXT"));
    }
    EXPECT_EQ(drives().readFile("B.TXT"), "second");
    EXPECT_NE(output().find("File interrupt"), std::string::npos);
    EXPECT_NE(output().find(std::string(kStateField) + c.finalWord), std::string::npos)
        << visible(output());
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveInterrupt,
                         ::testing::Values(InterruptCase{"Discard", false, nullptr, "Interrupted"},
                                           InterruptCase{"Keep", true, "abcdef", "Interrupted"}),
                         [](const auto& param) { return std::string(param.param.name); });

struct QuitCase {
    const char* name;
    const char* key;
    const char* answers;  // types of the packets the sender gets after the key
    bool keep;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class ReceiveQuit : public ReceiveTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(ReceiveQuit, QuitKeysCloseTheFileAsFarAsItCame) {
    const QuitCase& c = GetParam();
    sessionFlags.discardIncomplete = c.keep ? 0 : 1;
    // Two packets make 180 bytes: 128 fill the first record and are written, the other 52 wait for
    // a second record that never fills. An abort drops them, so exactly 128 bytes are expected
    // afterwards.
    const std::string part(90, 'p');  // two packets: one whole record written, the rest held
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        play({kS0, kF1, {'D', 2, part, 'Y', 2}, {'D', 3, part, 'Y', 3}});
        typeKeys(c.key);
        std::string seen;
        // Reads until 1.5 seconds pass with nothing, so an extra packet shows up in the string as
        // surely as a missing one, and the order of "EN" is checked too.
        while (auto p = line.receive(1500)) {
            seen += p->type;
            if (p->type == 'E') {
                EXPECT_EQ(p->data, "User intervention");
            }
            if (p->type == 'N') {
                // Packets 0 to 3 have been accepted, so the NAK asks for the next one.
                EXPECT_EQ(p->seq, 4);
            }
        }
        EXPECT_EQ(seen, c.answers);
    }));
    EXPECT_FALSE(openInThisProcess("A.TXT")) << "the output file was left open";
    // An abort keeps the file whatever SET INCOMPLETE says.
    EXPECT_EQ(drives().readFile("A.TXT"), std::string(128, 'p'));
    EXPECT_NE(output().find(std::string(kStateField) + "Failed"), std::string::npos)
        << visible(output());
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveQuit,
                         ::testing::Values(QuitCase{"CtrlCSendsOnlyTheNak", "\x03", "N", false},
                                           QuitCase{"CtrlESendsTheErrorPacketThenTheNak", "\x05",
                                                    "EN", false},
                                           QuitCase{"CtrlCUnderKeep", "\x03", "N", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReceiveTest, CtrlZCancelsEveryLaterFileOfTheBatch) {
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        play({kS0, kF1, kD2});
        typeKeys("\x1a");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The request "Z" stays in force after the first file: packet 6, in the second file, is
        // answered with it again. This sender ends B.TXT with an ordinary end of file, yet the
        // file must not remain, so the program itself has to remember the cancellation.
        play({{'D', 3, "def", 'Y', 3, "Z"},
              {'Z', 4, "D", 'Y', 4},
              {'F', 5, "B.TXT", 'Y', 5},
              {'D', 6, "second", 'Y', 6, "Z"},
              {'Z', 7, "", 'Y', 7},
              {'B', 8, "", 'Y', 8}});
    }));
    EXPECT_FALSE(drives().exists("A.TXT"));
    EXPECT_FALSE(drives().exists("B.TXT"));
    EXPECT_NE(output().find(std::string(kStateField) + "Interrupted"), std::string::npos)
        << visible(output());
}

struct EndCase {
    const char* name;
    size_t size;
    bool ctrlZ;
    // Length expected on the disk. Records are 128 bytes, but the file must not be padded to a
    // multiple of that: 130 bytes stay 130. With the Ctrl-Z it is one more than the size sent, so
    // 256 becomes 257 and an empty file becomes 1.
    size_t stored;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ReceiveEnd : public ReceiveTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ReceiveEnd, StoredFileHasExactlyTheDataAndTheCtrlZAskedFor) {
    const EndCase& c = GetParam();
    sessionFlags.eofCtrlZ = c.ctrlZ;
    std::string data(c.size, 0);
    // Steps of 7 run through all 256 byte values before repeating, and a byte differs by 128 from
    // the one a record earlier. A record written twice, skipped or put in the wrong place
    // therefore changes the contents.
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 1);
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        result = partner::partnerSend(line, {{"DATA.BIN", data}}, partner::PartnerConfig{}, 10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    const std::string stored = drives().readFile("DATA.BIN");
    // The size must be right before the contents are looked at, because the comparison and the
    // last-byte check below rely on it.
    ASSERT_EQ(stored.size(), c.stored);
    EXPECT_TRUE(stored.compare(0, c.size, data) == 0);
    if (c.stored > c.size) {
        EXPECT_EQ(stored.back(), '\x1a');
    }
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveEnd,
                         ::testing::Values(EndCase{"FullRecordsGainACtrlZRecord", 256, true, 257},
                                           EndCase{"NoCtrlZKeepsTheExactSize", 130, false, 130},
                                           EndCase{"EmptyFileWithCtrlZ", 0, true, 1},
                                           EndCase{"EmptyFile", 0, false, 0},
                                           EndCase{"OneRecord", 128, false, 128},
                                           EndCase{"OneByteOverARecord", 129, false, 129},
                                           EndCase{"OneByteShortOfARecord", 127, true, 128}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReceiveTest, TypedNameTakesOnlyTheFirstFile) {
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(receiveCommand, "new.txt\r", [&] {
        result = partner::partnerSend(line, {{"ONE.TXT", "first"}, {"TWO.TXT", "second"}},
                                      partner::PartnerConfig{}, 10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    // The typed name is stored in capitals and used up by the first file; the second goes under
    // the name its sender gave it.
    EXPECT_EQ(drives().readFile("NEW.TXT"), "first");
    EXPECT_EQ(drives().readFile("TWO.TXT"), "second");
    EXPECT_FALSE(drives().exists("ONE.TXT"));
}

// An earlier command whose send-init went unanswered leaves 'S' as the type last sent;
// the partner's send-init must be answered at once, not dropped as an echo of it.
TEST_F(ReceiveTest, SendInitAfterAnUnansweredSendIsNoEcho) {
    // The earlier command: a SEND whose send-init nobody answers, ended by Ctrl-C.
    drives().writeFile("OUT.TXT", "x");
    EXPECT_TRUE(runCommand(sendCommand, "out.txt\r", [&] {
        // Takes the send-init off the line without answering, so that it isn't read later as an
        // answer in the second command.
        EXPECT_TRUE(line.receive(3000).has_value());
        typeKeys("\x03");
    }));
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        play({kS0, kF1, kD2, {'Z', 3, "", 'Y', 3}, {'B', 4, "", 'Y', 4}});
    }));
    // Zero retries shows that the very first copy was answered. Had it been dropped as an echo, a
    // time-out or a repeat would have been counted even though the file arrived.
    EXPECT_EQ(retriesShown(), 0);
    EXPECT_EQ(drives().readFile("A.TXT"), "abc");
}

TEST_F(ReceiveTest, WildcardNameIsRefused) {
    // No script is given, since the name is refused before any packet is exchanged. This is the
    // kind of failure for which the command returns false.
    EXPECT_FALSE(runCommand(receiveCommand, "*.txt\r"));
    EXPECT_NE(output().find("?Wildcard not allowed"), std::string::npos);
}

TEST_F(ReceiveTest, PrinterGetsCtrlZAndFormFeedAfterEachFile) {
    const std::string printer = drives().path("printer.out");
    setenv("DROVIK_PRINTER", printer.c_str(), 1);
    sessionFlags.fileDestination = 0;
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        result = partner::partnerSend(line, {{"ONE.TXT", "abc"}, {"TWO.TXT", "de"}},
                                      partner::PartnerConfig{}, 10000);
    }));
    // The printer is closed before its file is read, so that nothing is still held back. The
    // environment variable is removed before the first ASSERT, which could otherwise leave it set
    // for the tests that follow.
    printerClose();
    unsetenv("DROVIK_PRINTER");
    ASSERT_TRUE(result.completed) << result.error;
    // The expected text is split into two literals for a reason: a hexadecimal escape takes in
    // every hex digit after it, so "\x0cde" in one piece would be read as a single escape and not
    // as a form feed followed by "de".
    EXPECT_EQ(drives().readFile("printer.out"),
              "abc\x1a\x0c"
              "de\x1a\x0c");
    EXPECT_FALSE(drives().exists("ONE.TXT"));
}

struct ScreenCase {
    const char* name;
    uint8_t destination;  // 0 printer, 2 screen
    uint8_t eofCtrlZ;
    // The flag is set to 1 before each case. It must still be 1 when the screen is the chosen
    // destination, and be back at 0 when it was only diverting the output of a single transfer
    // from the printer.
    uint8_t incomingToScreenAfter;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ReceiveToScreen : public ReceiveTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ReceiveToScreen, DataTypedOnTheConsoleAsItCame) {
    const ScreenCase& c = GetParam();
    const std::string printer = drives().path("printer.out");
    // A printer file is named even though none should appear: with destination 0 its absence at
    // the end proves that the screen took the data instead of the printer, not as well as it.
    setenv("DROVIK_PRINTER", printer.c_str(), 1);
    sessionFlags.fileDestination = c.destination;
    sessionFlags.eofCtrlZ = c.eofCtrlZ;
    sessionFlags.incomingToScreen = 1;  // SET DESTINATION SCREEN, or a remote command's answer
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        // The '$' ends a string for the MS-DOS call that prints one, so data typed through such a
        // call would stop after "hello ". It has to appear like any other character.
        result = partner::partnerSend(line, {{"ONE.TXT", "hello $ world"}},
                                      partner::PartnerConfig{}, 10000);
    }));
    printerClose();
    unsetenv("DROVIK_PRINTER");
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_NE(output().find("\r\n\r\nONE.TXT\r\nhello $ world"), std::string::npos)
        << visible(output());
    // Nothing meant for the end of a stored file or a printout reaches the console.
    EXPECT_EQ(output().find("hello $ world\x1a"), std::string::npos) << visible(output());
    EXPECT_EQ(output().find("Completed"), std::string::npos);
    EXPECT_FALSE(drives().exists("ONE.TXT"));
    EXPECT_FALSE(drives().exists("printer.out"));
    EXPECT_EQ(sessionFlags.incomingToScreen, c.incomingToScreenAfter);
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveToScreen,
                         ::testing::Values(ScreenCase{"ScreenDestination", 2, 1, 1},
                                           ScreenCase{"PrinterDestination", 0, 0, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

struct DiskFullCase {
    const char* name;
    int error;        // what the disk answers the write that fails
    size_t size;      // the file sent
    // Sets when the failure comes. For 600 bytes, 4 full records and 88 bytes, the second write
    // fails at the close. For 20,000 the failure comes after 64 records, 8,192 bytes, with most of
    // the file still to arrive. With 0 the first write fails.
    int goodRecords;  // records written before it
    bool keep;
    const char* message;
};
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class ReceiveDiskFull : public ReceiveTest, public ::testing::WithParamInterface<DiskFullCase> {};

// A write that fails ends the transfer: the sender is told, the message stands in the
// Last error field, and the screen is left as every other failed transfer leaves it.
TEST_P(ReceiveDiskFull, FullDiskEndsTheTransferAndTellsTheSender) {
    const DiskFullCase& c = GetParam();
    sessionFlags.discardIncomplete = c.keep ? 0 : 1;
    fcbFailWritesForTest(c.error, c.goodRecords);
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        result = partner::partnerSend(line, {{"BIG.TXT", std::string(c.size, 'b')}},
                                      partner::PartnerConfig{}, 10000);
    }));
    fcbFailWritesForTest(0, 0);
    EXPECT_FALSE(result.completed);
    // The sender gets the general text, while the user's screen shows the particular cause, so the
    // two messages are checked separately.
    EXPECT_EQ(result.error, "?Unable to receive data");
    EXPECT_NE(output().find(std::string(kErrorField) + c.message), std::string::npos)
        << visible(output());
    EXPECT_NE(output().find(std::string(kStateField) + "Failed" + kReportEnd), std::string::npos)
        << visible(output());
    // Replays the output to get the picture the user is left with. Searching the output proves
    // only that a text was written at some time, not that it wasn't overwritten or cleared
    // afterwards.
    ScreenModel shown;
    shown.feed(output());
    EXPECT_EQ(trimmed(shown.screen().rowText(6)), "           Receiving: Failed");
    EXPECT_EQ(trimmed(shown.screen().rowText(9)).substr(0, 21), "   Number of retries:");
    EXPECT_EQ(trimmed(shown.screen().rowText(10)),
              std::string("          Last error: ") + c.message);
    EXPECT_EQ(trimmed(shown.screen().rowText(24)), "") << "the help line is cleared";
    // After a failed write SET INCOMPLETE decides whether the file stays. An abort by the quit
    // keys, tested above, keeps it in either setting.
    EXPECT_EQ(drives().exists("BIG.TXT"), c.keep);
    EXPECT_EQ(sessionFlags.incomingToScreen, 0);
    EXPECT_EQ(outcome, CommandOutcome::kEndedShort) << "the machine aborted";
}

// 600 bytes are written at the close; 20,000 reach the disk while they arrive.
INSTANTIATE_TEST_SUITE_P(
    Receive, ReceiveDiskFull,
    ::testing::Values(DiskFullCase{"AtTheClose", ENOSPC, 600, 1, false, "?Disk full"},
                      DiskFullCase{"AtTheCloseKept", ENOSPC, 600, 1, true, "?Disk full"},
                      DiskFullCase{"WhileArriving", ENOSPC, 20000, 64, false, "?Disk full"},
                      DiskFullCase{"WhileArrivingKept", ENOSPC, 20000, 64, true, "?Disk full"},
                      DiskFullCase{"OtherWriteFailure", EIO, 20000, 0, true,
                                   "Record length exceeds size of buffer"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReceiveTest, ReturnAndCtrlCWhileTheSenderIsSilent) {
    // With the timer off the program would wait without end, so the NAKs that follow can come only
    // from the keys.
    sessionFlags.timerOn = 0;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        line.setCheckType(1);
        typeKeys("\r");
        auto first = line.receive(3000);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->type, 'N');
        typeKeys("\x03");
        auto second = line.receive(3000);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->type, 'N');
        EXPECT_FALSE(line.receive(300).has_value());
    }));
    // Two NAKs were sent but one retry is shown: Return asks for the packet again and counts,
    // while the NAK that goes with Ctrl-C belongs to the ending.
    EXPECT_EQ(retriesShown(), 1);
    EXPECT_NE(output().find(std::string(kStateField) + "Failed"), std::string::npos);
}

struct AgreementCase {
    const char* name;
    uint8_t blockCheck;
    // What this side puts in its send-init: 'Y' agrees to 8-bit prefixing if the partner wants it,
    // while '&' asks for it with that character. The cases let each side be the one that asks.
    uint8_t eightBitQuote;
    partner::PartnerConfig config;
};
void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class ReceiveAgreements : public ReceiveTest,
                          public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(ReceiveAgreements, EveryByteArrivesWhateverWasAgreed) {
    const AgreementCase& c = GetParam();
    chosenBlockCheck = c.blockCheck;
    activeParams.blockCheck = c.blockCheck;
    activeParams.eightBitQuote = c.eightBitQuote;
    std::string data;
    // Three rounds of all 256 values cover control characters, the top bit and the prefix
    // characters in changing positions within the packets. The run of 200 added after them
    // exercises the repeat prefix, and the doubled prefix characters at the end must not be taken
    // for one.
    for (int t = 0; t < 3; ++t)
        for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    data += std::string(200, 'r') + "##~~&&";
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(receiveCommand, "\r", [&] {
        result = partner::partnerSend(line, {{"ALL.BIN", data}}, c.config, 10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    // On a faultless line a single retry would mean that the two sides computed a check or a
    // length differently, even if the file came through in the end.
    EXPECT_EQ(result.retries, 0);
    EXPECT_TRUE(drives().readFile("ALL.BIN") == data);
}

// Builds the partner's side of a case. A blank as the repeat character means no run-length prefix;
// the length of 30 in the last case cuts the same data into many more packets, so the numbers wrap
// around.
partner::PartnerConfig config(char check, char eightBit, char repeat, int maxLength = 94) {
    partner::PartnerConfig c;
    c.checkType = check;
    c.eightBit = eightBit;
    c.repeat = repeat;
    c.maxLength = maxLength;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Receive, ReceiveAgreements,
    ::testing::Values(AgreementCase{"Type1Plain", 1, 'Y', config('1', 'Y', ' ')},
                      AgreementCase{"Type2Runs", 2, 'Y', config('2', 'Y', '~')},
                      AgreementCase{"Type3EightBitAskedByPartner", 3, 'Y', config('3', '&', '~')},
                      AgreementCase{"EightBitAskedByThisSide", 1, '&', config('1', 'Y', '~')},
                      AgreementCase{"ShortPackets", 1, 'Y', config('1', 'Y', '~', 30)}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
