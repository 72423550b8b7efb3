// SEND against a scripted receiver: the answers a second copy of the program never
// gives (lost, repeated, wrong or damaged acknowledgments, NAKs for the next packet,
// an error packet in the middle of a file), the retry limits, the keys and the names.
#include "transfer/send.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/fcb.h"
#include "packet/transfer.h"
#include "support/pty_harness.h"
#include "transfer/transfer_fixture.h"

namespace {

using partner::Packet;

// After ESC Y come the row and the column, each with 32 added: '&' is 38, so row 6, and '6' is 54,
// so column 22. ESC K then erases the rest of the line.
constexpr char kStateField[] = "\x1bY&6\x1bK";  // row 6, column 22, line erased
// After the final word: the 25th line cleared, the cursor parked at row 17, column 0.
constexpr char kReportEnd[] = "\x1bj\x1bx1\x1bY8 \x1bl\x1bk\x1by1\x1bY1 ";
// No erase sequence follows the position here, so a search for this string plus a text requires
// the text to come directly after the cursor move.
constexpr char kErrorField[] = "\x1bY*6";         // row 10, column 22
constexpr char kPercentField[] = "\x1bY%6\x1bK";  // row 5, column 22
constexpr char kNoAck[] = "?Unable to receive an acknowledgment from the host";

// The check type is a character, as it travels in the packet, and the other fields keep the
// partner's defaults. Callers that need another field, such as the repeat prefix, build their own
// answer.
std::string initAnswer(char checkType = '1') {
    partner::InitFields f;
    f.checkType = checkType;
    return partner::buildInitData(f);
}

class SendTest : public TransferFixture {
  protected:
    // The receiver's usual answers up to the file header.
    void acceptInitAndHeader(char checkType = '1') {
        // The send-init and its answer travel with check type 1 whatever is agreed afterwards, so
        // the partner's side starts there.
        line.setCheckType(1);
        Packet s = expectPacket('S');
        line.send('Y', s.seq, initAnswer(checkType));
        // The switch comes after the answer has gone out, because that answer still carries a type
        // 1 check. Both sides must name the same type: with 2 chosen and '2' answered the line
        // moves to type 2, while 1 chosen and '2' answered leaves it at type 1.
        if (checkType != '1' && chosenBlockCheck == checkType - '0')
            line.setCheckType(checkType - '0');
        Packet f = expectPacket('F');
        line.send('Y', f.seq, "");
    }
    // Acknowledges everything up to and including the break; returns the types seen.
    std::string acknowledgeRest() {
        // The types are collected in order of arrival, repeats included, so a plain ending gives
        // "ZB". Three seconds of silence also end the loop, and the string then lacks its final
        // 'B', which the callers that compare it will notice.
        std::string seen;
        for (;;) {
            auto p = line.receive(3000);
            if (!p) break;
            seen += p->type;
            if (p->type == 'Z') lastEofData = p->data;
            line.send('Y', p->seq, "");
            if (p->type == 'B') break;
        }
        return seen;
    }
    // Holds the data of the latest end-of-file packet: "D" tells the receiver to discard the file,
    // an empty string that it is whole.
    std::string lastEofData;
};

// One scripted reply. With the send-init as packet 0 and the header as packet 1, the first data
// packet is number 2, so a delta of -1 repeats the header's acknowledgment and a delta of 1 names
// packet 3.
struct Answer {
    char type;
    int seqDelta;  // added to the data packet's number
    std::string data;
    bool damaged = false;
};

struct DataAnswerCase {
    const char* name;
    std::vector<Answer> answers;  // to the successive copies of the first data packet
    uint16_t retries;
    // Also steers the script: "Failed" without an errorSent text means that the partner must hear
    // nothing more.
    const char* finalWord;
    const char* errorSent;  // the text of the error packet the program sends, if any
    const char* shown;      // a text that must appear on the screen, if any
    // Must not be null when the transfer goes on to its end, since it is then compared with a
    // std::string. The cases that stop early leave it null because it is not read there.
    const char* eofData;    // the end-of-file packet's data when the file ends
};
// googletest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DataAnswerCase& c, std::ostream* os) { *os << c.name; }

class SendAnswers : public SendTest, public ::testing::WithParamInterface<DataAnswerCase> {};

TEST_P(SendAnswers, ActsOnEachAnswerToADataPacket) {
    const DataAnswerCase& c = GetParam();
    drives().writeFile("HELLO.TXT", "abc");
    // True is expected even where the final word is "Failed" or "Interrupted": the result does not
    // tell whether the file got across, so the outcome has to be read from the screen.
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        acceptInitAndHeader();
        int copies = 0;
        for (const Answer& a : c.answers) {
            Packet d = expectPacket('D');
            EXPECT_EQ(d.data, "abc");
            ++copies;
            std::string wire = partner::buildPacket(a.type, d.seq + a.seqDelta, a.data, 1);
            // The byte before the closing terminator is the check character. Flipping its lowest
            // bit leaves the framing whole and makes only the check wrong.
            if (a.damaged) wire[wire.size() - 2] ^= 0x01;
            line.sendRaw(wire);
        }
        EXPECT_EQ(copies, static_cast<int>(c.answers.size()));
        // Three endings are possible: the program gives up and says so in an error packet, it
        // stops without a word, or it carries on to the break and the end-of-file data shows
        // whether the file was kept.
        if (c.errorSent) {
            Packet e = expectPacket('E');
            EXPECT_EQ(e.data, c.errorSent);
        } else if (std::string(c.finalWord) == "Failed") {
            EXPECT_FALSE(line.receive(300).has_value()) << "nothing more after an abort";
        } else {
            acknowledgeRest();
            EXPECT_EQ(lastEofData, c.eofData);
        }
    }));
    EXPECT_EQ(retriesShown(), c.retries);
    // Searching for the field, the word and the closing sequence as one string proves that the
    // word stands alone in its field and that the report ends right after it.
    EXPECT_NE(output().find(std::string(kStateField) + c.finalWord + kReportEnd), std::string::npos)
        << visible(output());
    if (c.shown) {
        EXPECT_NE(output().find(std::string(kErrorField) + c.shown), std::string::npos)
            << visible(output());
    }
}

// A NAK for packet 3 implies that packet 2 arrived, so it costs no retry, while an old
// acknowledgment, a NAK for packet 2 or a damaged answer costs one and brings the same data again.
// Five wrong numbers use up the limit. In the dollar case the expected text runs into an escape,
// which proves that "$ away" was cut off. An acknowledgment carrying "X" or "Z" makes the program
// close the file with "D" and report "Interrupted".
INSTANTIATE_TEST_SUITE_P(
    Send, SendAnswers,
    ::testing::Values(
        DataAnswerCase{"Acknowledged", {{'Y', 0, ""}}, 0, "Completed", nullptr, nullptr, ""},
        DataAnswerCase{"NakForTheNextCountsAsAcknowledgment",
                       {{'N', 1, ""}},
                       0,
                       "Completed",
                       nullptr,
                       nullptr,
                       ""},
        DataAnswerCase{"NakForThisOneSendsItAgain",
                       {{'N', 0, ""}, {'Y', 0, ""}},
                       1,
                       "Completed",
                       nullptr,
                       nullptr,
                       ""},
        DataAnswerCase{"AckOfThePreviousSendsItAgain",
                       {{'Y', -1, ""}, {'Y', 0, ""}},
                       1,
                       "Completed",
                       nullptr,
                       nullptr,
                       ""},
        DataAnswerCase{"DamagedAnswerSendsItAgain",
                       {{'Y', 0, "", true}, {'Y', 0, ""}},
                       1,
                       "Completed",
                       nullptr,
                       nullptr,
                       ""},
        DataAnswerCase{"FiveWrongNumbersGiveUp",
                       {{'Y', 7, ""}, {'Y', 7, ""}, {'Y', 7, ""}, {'Y', 7, ""}, {'Y', 7, ""}},
                       5,
                       "Failed",
                       "Unable to send data",
                       kNoAck,
                       nullptr},
        DataAnswerCase{"ErrorPacketMidFileAborts",
                       {{'E', 0, "Disk is full"}},
                       0,
                       "Failed",
                       nullptr,
                       "Disk is full",
                       nullptr},
        DataAnswerCase{"ErrorTextEndsAtDollar",
                       {{'E', 0, "Gone$ away"}},
                       0,
                       "Failed",
                       nullptr,
                       "Gone\x1b",
                       nullptr},
        DataAnswerCase{
            "UnexpectedTypeAborts", {{'S', 0, ""}}, 0, "Failed", nullptr, nullptr, nullptr},
        DataAnswerCase{
            "ReceiverCancelsTheFile", {{'Y', 0, "X"}}, 0, "Interrupted", nullptr, nullptr, "D"},
        DataAnswerCase{
            "ReceiverCancelsTheBatch", {{'Y', 0, "Z"}}, 0, "Interrupted", nullptr, nullptr, "D"}),
    [](const auto& param) { return std::string(param.param.name); });

struct LimitCase {
    char starved;  // the packet type the partner keeps refusing
    // Counts the copies sent in that state, the first one included. The retry count on the screen
    // reaches the same number, because the last refusal is counted too although an error packet
    // follows it instead of another copy.
    int tries;
    const char* errorText;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.starved; }

class SendLimits : public SendTest, public ::testing::WithParamInterface<LimitCase> {};

// Each state before the starved one is acknowledged at once, so its limit is tested with no
// earlier retries. For 'D' the partner sees S, F, five copies of D and then the error packet.
TEST_P(SendLimits, EachStateGivesUpAtItsLimit) {
    const LimitCase& c = GetParam();
    drives().writeFile("HELLO.TXT", "abc");
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        line.setCheckType(1);
        int refused = 0;
        for (;;) {
            auto p = line.receive(3000);
            if (!p) break;
            if (p->type == 'E') {
                EXPECT_EQ(p->data, c.errorText);
                break;
            }
            if (p->type == c.starved) {
                ++refused;
                // The NAK must carry the packet's own number. One for the next number would count
                // as an acknowledgment in the data state.
                line.send('N', p->seq, "");
            } else {
                // Only the send-init needs parameters in its acknowledgment; the other types are
                // answered with empty data.
                line.send('Y', p->seq, p->type == 'S' ? initAnswer() : "");
            }
        }
        EXPECT_EQ(refused, c.tries);
    }));
    EXPECT_EQ(retriesShown(), c.tries);
    EXPECT_NE(output().find(std::string(kErrorField) + kNoAck), std::string::npos);
    EXPECT_NE(output().find(std::string(kStateField) + "Failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Send, SendLimits,
                         ::testing::Values(LimitCase{'S', 16, "Unable to send init packet"},
                                           LimitCase{'F', 5, "Unable to send file header"},
                                           LimitCase{'D', 5, "Unable to send data"},
                                           LimitCase{'Z', 5, "Unable to send end-of-file packet"},
                                           LimitCase{'B', 5, "Unable to send break packet"}),
                         [](const auto& param) { return std::string(1, param.param.starved); });

// Elsewhere a NAK for the next packet stands in for the lost acknowledgment, but here that
// acknowledgment holds the receiver's parameters. The program must ask again with packet 0 or it
// would go on without them.
TEST_F(SendTest, NakForTheNextPacketDoesNotAcknowledgeTheSendInit) {
    drives().writeFile("HELLO.TXT", "~~~~ ~~");
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        // The acknowledgment of the send-init was lost; the receiver, waiting for the
        // file header, times out and asks for packet 1.
        line.setCheckType(1);
        Packet s = expectPacket('S');
        line.send('N', 1, "");
        Packet again = expectPacket('S');
        EXPECT_EQ(again.seq, 0);
        partner::InitFields f;
        // The file is made of the prefix character itself. If the program had not taken up the
        // agreement, its tildes would go out unquoted, and the decoder would read the first three
        // as a prefix, a count of 126 - 32 = 94 and the byte to repeat.
        f.repeat = '~';
        line.send('Y', 0, partner::buildInitData(f));
        Packet header = expectPacket('F');
        line.send('Y', header.seq, "");
        Packet d = expectPacket('D');
        // Repeat prefixing as agreed in the answer, not the defaults of an empty one.
        EXPECT_EQ(partner::decode(d.data, partner::Prefixes{'#', 0, '~'}), "~~~~ ~~");
        line.send('Y', d.seq, "");
        EXPECT_EQ(acknowledgeRest(), "ZB");
    }));
    EXPECT_EQ(retriesShown(), 1);
}

TEST_F(SendTest, DamagedNakLeavesTheAgreedCheckType) {
    // acceptInitAndHeader reads chosenBlockCheck to decide whether the partner's side switches
    // too, so this has to be set before the transfer starts.
    chosenBlockCheck = 2;
    activeParams.blockCheck = 2;
    drives().writeFile("HELLO.TXT", "abc");
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        acceptInitAndHeader('2');
        Packet d = expectPacket('D');
        // Its length says check type 3, but it is damaged.
        std::string wire = partner::buildPacket('N', d.seq, "", 3);
        // Changes the last of the three check characters. If the program took its check type from
        // this packet, the next data packet would no longer pass the partner's type 2 check.
        wire[wire.size() - 2] ^= 0x01;
        line.sendRaw(wire);
        Packet again = expectPacket('D');  // still checked with type 2
        EXPECT_EQ(again.seq, d.seq);
        line.send('Y', again.seq, "");
        EXPECT_EQ(acknowledgeRest(), "ZB");
    }));
    EXPECT_EQ(retriesShown(), 1);
}

TEST_F(SendTest, ReturnSendsAgainWhenAnAcknowledgmentIsLost) {
    sessionFlags.timerOn = 0;  // only the key ends the wait
    drives().writeFile("HELLO.TXT", "abc");
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        acceptInitAndHeader();
        Packet first = expectPacket('D');
        // The partner has the packet but stays silent, so with the timer off this key is the only
        // thing that can bring the second copy.
        typeKeys("\r");  // the answer never comes; the user asks for a retry
        Packet again = expectPacket('D');
        EXPECT_EQ(again.seq, first.seq);
        EXPECT_EQ(again.data, first.data);
        line.send('Y', again.seq, "");
        EXPECT_EQ(acknowledgeRest(), "ZB");
    }));
    EXPECT_EQ(retriesShown(), 1);
}

struct KeyCase {
    const char* name;
    const char* key;
    int files;               // files of the group
    const char* afterFirst;  // packet types the partner sees after the first data packet
    const char* finalWord;
    // Tells whether some file of the group reached 100% on the screen; false requires that the
    // text does not appear at all.
    bool fullPercent;
    const char* warning;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class SendKeys : public SendTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SendKeys, KeysTypedDuringTheFirstFile) {
    const KeyCase& c = GetParam();
    const std::string data(300, 'q');  // several data packets (runs are not agreed)
    drives().writeFile("A1.TXT", data + "1");
    if (c.files > 1) drives().writeFile("A2.TXT", "second");
    std::string seen;
    // The '=' matches a single character, so this name takes in both A1.TXT and A2.TXT.
    EXPECT_TRUE(runCommand(sendCommand, c.files > 1 ? "a=.txt\r" : "a1.txt\r", [&] {
        acceptInitAndHeader();
        int ends = 0;
        Packet d = expectPacket('D');
        typeKeys(c.key);
        // The program is still waiting for the answer to the first data packet. The pause lets it
        // read the key before the acknowledgment comes; otherwise another data packet could go out
        // first and add a 'D' to the expected types.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        line.send('Y', d.seq, "");
        for (;;) {
            // Silence is a valid ending here: after Ctrl-C no packet comes, the wait runs out and
            // the list of types stays empty.
            auto p = line.receive(600);
            if (!p) break;
            seen += p->type;
            if (p->type == 'Z') {
                // The first end-of-file belongs to the cancelled file and must say "D". A second
                // one closes the next file of the group, which is sent whole and so carries no
                // data.
                EXPECT_EQ(p->data, ++ends == 1 ? "D" : "") << "end of file " << ends;
            }
            if (p->type == 'E') {
                EXPECT_EQ(p->data, "User intervention");
                break;
            }
            line.send('Y', p->seq, "");
            if (p->type == 'B') break;
        }
    }));
    EXPECT_EQ(seen, c.afterFirst);
    EXPECT_NE(output().find(std::string(kStateField) + c.finalWord), std::string::npos)
        << visible(output());
    // Both sides are booleans, so the one check covers presence and absence.
    EXPECT_EQ(output().find(std::string(kPercentField) + "\r Percent transferred: 100%") !=
                  std::string::npos,
              c.fullPercent);
    if (c.warning) {
        EXPECT_NE(output().find(c.warning), std::string::npos);
    }
}

// With Ctrl-X in a group, Z closes the first file and F, D, Z, B carry the second, which is why
// 100% appears although the final word is "Interrupted". Ctrl-Z goes from Z straight to B, and the
// second file is not announced.
INSTANTIATE_TEST_SUITE_P(
    Send, SendKeys,
    ::testing::Values(KeyCase{"CtrlXInAGroupCancelsOneFile", "\x18", 2, "ZFDZB", "Interrupted",
                              true, "File interrupt"},
                      KeyCase{"CtrlXOnTheLastFileIsInterrupted", "\x18", 1, "ZB", "Interrupted",
                              false, "File interrupt"},
                      KeyCase{"CtrlZCancelsTheGroup", "\x1a", 2, "ZB", "Interrupted", false,
                              "File group interrupt"},
                      KeyCase{"CtrlCQuitsWithoutAPacket", "\x03", 1, "", "Failed", false, nullptr},
                      KeyCase{"CtrlESendsAnErrorPacket", "\x05", 1, "E", "Failed", false, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// The end-of-file state allows five tries. The wait spent on the lost data answer must not be
// charged against them, or the program would give up before the fifth copy.
TEST_F(SendTest, FileCancelledAfterALostAnswerKeepsEveryEndOfFileAttempt) {
    drives().writeFile("HELLO.TXT", std::string(300, 'q'));
    int ends = 0;
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        acceptInitAndHeader();
        expectPacket('D');  // its answer is lost; Ctrl-X comes while the program waits
        typeKeys("\x18");
        for (;;) {
            auto p = line.receive(3000);
            if (!p) break;
            if (p->type == 'E') {
                ADD_FAILURE() << "gave up: " << p->data;
                break;
            }
            // The counter goes up for each end-of-file packet before the comparison, so copies one
            // to four are refused and the fifth falls through to the acknowledgment below.
            if (p->type == 'Z' && ++ends < 5) {
                line.send('N', p->seq, "");  // refused four times, taken the fifth
                continue;
            }
            line.send('Y', p->seq, "");
            if (p->type == 'B') break;
        }
    }));
    EXPECT_EQ(ends, 5);
    EXPECT_NE(output().find(std::string(kStateField) + "Interrupted"), std::string::npos)
        << visible(output());
}

// The machine tells its counts to the sink in its record, and nothing else shows them.
TEST_F(SendTest, CountsGoToTheRecordsSink) {
    // Declared before the transfer that points to it, so it is destroyed after it.
    CountRecorder recorder;
    Transfer t;
    t.progress = &recorder;
    drives().writeFile("HELLO.TXT", "abc");
    fcbParseName("hello.txt", t.file.fcb);
    // Runs the machine directly instead of through sendCommand, which is why the file name was
    // parsed into the record by hand above. The machine starts only if the rest of the typed line
    // is accepted.
    const auto send = [&] {
        return confirmLine() && runSendMachine(t) ? CommandOutcome::kSucceeded
                                                  : CommandOutcome::kFailed;
    };
    EXPECT_TRUE(runCommand(send, "\r", [&] {
        line.setCheckType(1);
        Packet s = expectPacket('S');
        line.send('Y', s.seq, initAnswer());
        Packet f = expectPacket('F');
        line.send('N', f.seq, "");  // one retry
        EXPECT_EQ(acknowledgeRest(), "FDZB");
    }));
    // The packet counts fit the packet numbers: 0 for the send-init, 1 for the header, 2 for the
    // data, 3 for the end of file and 4 for the break. The 1 is told twice because the refused
    // header goes out again, with the retry told in between.
    EXPECT_EQ(recorder.told,
              (std::vector<std::string>{"retries 0", "packets 0", "packets 1", "retries 1",
                                        "packets 1", "packets 2", "packets 3", "packets 4"}));
    // '(' is 40 and ')' is 41, so these are rows 8 and 9 at column 22. Neither may be written
    // while the recorder takes the counts.
    EXPECT_EQ(output().find("\x1bY(6"), std::string::npos) << visible(output());  // Packets
    EXPECT_EQ(output().find("\x1bY)6"), std::string::npos) << visible(output());  // Retries
}

TEST_F(SendTest, RemoteModeWritesOnlyTheRetriesAndTheErrors) {
    sessionFlags.remoteMode = 1;
    drives().writeFile("HELLO.TXT", "abc");
    EXPECT_TRUE(runCommand(sendCommand, "hello.txt\r", [&] {
        line.setCheckType(1);
        Packet s = expectPacket('S');
        line.send('Y', s.seq, initAnswer());
        Packet f = expectPacket('F');
        line.send('N', f.seq, "");  // one retry
        f = expectPacket('F');
        line.send('Y', f.seq, "");
        Packet d = expectPacket('D');
        // Ends the transfer with a text of the partner's own, so the error field has something to
        // show after the one retry.
        line.send('E', d.seq, "Receiver gave up");
    }));
    EXPECT_NE(output().find("\x1bY)6\x1bK1"), std::string::npos) << visible(output());  // Retries
    EXPECT_NE(output().find(std::string(kErrorField) + "Receiver gave up"), std::string::npos)
        << visible(output());
    // The transfer does fail, yet even the final word must stay off the screen in remote mode,
    // together with the labels and the file name.
    for (const char* absent :
         {"File name:", "Sending: In progress", "HELLO.TXT", "Failed", "Percent"}) {
        EXPECT_EQ(output().find(absent), std::string::npos)
            << absent << " in " << visible(output());
    }
}

// The files are created in the order given, and the announced names are compared in the order the
// partner received them.
struct NameCase {
    const char* name;
    std::vector<std::string> files;
    const char* line;
    std::vector<std::string> announced;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class SendNames : public SendTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SendNames, AnnouncesEachFileUnderTheRightName) {
    const NameCase& c = GetParam();
    for (const std::string& f : c.files) drives().writeFile(f, "data of " + f);
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(sendCommand, c.line, [&] {
        result = partner::partnerReceive(line, partner::PartnerConfig{}, 10000);
    }));
    // Stops the test here on failure, since the names of an unfinished transfer would only add a
    // misleading second error.
    ASSERT_TRUE(result.completed) << result.error;
    std::vector<std::string> names;
    for (const auto& f : result.files) names.push_back(f.name);
    EXPECT_EQ(names, c.announced);
}

// A name without an extension is announced with its dot, as "FOO.". An alternate name is raised to
// capitals and loses the blanks around it, and blanks alone count as none. In the wildcard case
// B.TXT is written first but A.TXT is sent first, and C.DOC does not match.
INSTANTIATE_TEST_SUITE_P(
    Send, SendNames,
    ::testing::Values(
        NameCase{"NoExtensionKeepsTheDot", {"FOO"}, "foo\r", {"FOO."}},
        NameCase{"AlternateNameRaised", {"FOO"}, "foo new.txt\r", {"NEW.TXT"}},
        NameCase{"AlternateNameWithoutItsBlanks", {"FOO"}, "foo   new.Txt  \r", {"NEW.TXT"}},
        NameCase{"BlanksAreNoAlternateName", {"FOO.C"}, "foo.c   \r", {"FOO.C"}},
        NameCase{
            "WildcardGroupInOrder", {"B.TXT", "A.TXT", "C.DOC"}, "*.txt\r", {"A.TXT", "B.TXT"}}),
    [](const auto& param) { return std::string(param.param.name); });

// The matching file exists, so the refusal comes from the second name. The short silence on the
// line shows that no send-init went out before the command failed.
TEST_F(SendTest, WildcardLineTakesNoAlternateName) {
    drives().writeFile("A.TXT", "a");
    EXPECT_FALSE(runCommand(sendCommand, "*.txt new.txt\r"));
    EXPECT_FALSE(line.receive(200).has_value());
}

TEST_F(SendTest, NoMatchingFileFailsWithoutOpeningTheLine) {
    EXPECT_FALSE(runCommand(sendCommand, "none.txt\r"));
    EXPECT_NE(output().find("\r\n?Unable to find file"), std::string::npos);
    EXPECT_FALSE(line.receive(200).has_value());
}

struct FileCase {
    const char* name;
    std::string data;
    // The program's own choice is a number while the partner's is a character; where they differ,
    // both sides must end up with type 1.
    uint8_t blockCheck;
    char partnerCheck;
    // The packet types in order, or null where the number of data packets is not pinned down.
    const char* trace;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SendFiles : public SendTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SendFiles, AnIndependentReceiverGetsTheFileExactly) {
    const FileCase& c = GetParam();
    chosenBlockCheck = c.blockCheck;
    activeParams.blockCheck = c.blockCheck;
    drives().writeFile("DATA.BIN", c.data);
    partner::PartnerConfig config;
    config.checkType = c.partnerCheck;
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(sendCommand, "data.bin\r",
                           [&] { result = partner::partnerReceive(line, config, 20000); }));
    ASSERT_TRUE(result.completed) << result.error;
    ASSERT_EQ(result.files.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content.
    EXPECT_TRUE(result.files[0].data == c.data) << "file differs";
    if (c.trace) {
        EXPECT_EQ(result.trace, c.trace);
    }
    EXPECT_EQ(result.retries, 0);
    // Holds for the empty file as well, which must show 100% without a single data packet.
    EXPECT_NE(output().find(std::string(kPercentField) + "\r Percent transferred: 100%"),
              std::string::npos);
    EXPECT_NE(output().find(std::string(kStateField) + "Completed"), std::string::npos);
}

// Gives 256 bytes for each round, so 3 rounds make 768 bytes. The counter is an int because a
// one-byte type could not reach the end value 256.
std::string everyByte(int times) {
    std::string s;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// The empty file goes from header to end-of-file without a data packet, hence "SFZB". The thousand
// zero bytes exercise long runs of a control character, and the text case ends in a Ctrl-Z that
// has to arrive like any other byte.
INSTANTIATE_TEST_SUITE_P(
    Send, SendFiles,
    ::testing::Values(FileCase{"Empty", "", 1, '1', "SFZB"},
                      FileCase{"OneByte", "x", 1, '1', "SFDZB"},
                      FileCase{"EveryByteType1", everyByte(3), 1, '1', nullptr},
                      FileCase{"EveryByteType2", everyByte(3), 2, '2', nullptr},
                      FileCase{"EveryByteType3", everyByte(3), 3, '3', nullptr},
                      FileCase{"DisagreedCheckFallsBackToType1", everyByte(1), 3, '2', nullptr},
                      FileCase{"OneRepeatedByte", std::string(1000, '\0'), 1, '1', nullptr},
                      FileCase{"TextWithCrLf", "line one\r\nline two\r\n\x1a", 1, '1', nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SendTest, EightBitPrefixingWhenThisSideAsksForIt) {
    activeParams.eightBitQuote = '&';  // as SET PARITY EVEN leaves it
    const std::string data = everyByte(2);
    drives().writeFile("DATA.BIN", data);
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(sendCommand, "data.bin\r", [&] {
        result = partner::partnerReceive(line, partner::PartnerConfig{}, 20000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    // Half of the bytes are 128 or above, so the file comes back equal only if both sides handle
    // the eighth bit alike.
    EXPECT_TRUE(result.files.at(0).data == data);
}

TEST_F(SendTest, BellRingsAfterTheReport) {
    sessionFlags.bellAfterTransfer = 1;
    drives().writeFile("A.TXT", "a");
    EXPECT_TRUE(runCommand(sendCommand, "a.txt\r", [&] {
        partner::partnerReceive(line, partner::PartnerConfig{}, 10000);
    }));
    // The two bells come directly after the final word and before the sequence that clears the
    // 25th line and parks the cursor.
    EXPECT_NE(output().find(std::string("Completed\a\a") + kReportEnd), std::string::npos)
        << visible(output());
}

}  // namespace
