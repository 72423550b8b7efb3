// GET, FINISH, LOGOUT, BYE and REMOTE against a scripted server.
#include "transfer/client.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/take.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "support/pty_harness.h"
#include "transfer/transfer_fixture.h"

namespace {

using partner::Packet;

// The tests put the expected text straight after this cursor sequence in one search string, so a
// match proves where on the screen the text was written as well as that it appeared. Unlike
// kStateField it has no ESC K at its end.
constexpr char kErrorField[] = "\x1bY*6";
constexpr char kStateField[] = "\x1bY&6\x1bK";
// The partner's default parameters. They serve as the answer to the information exchange, as the
// data of a Send-Init and as the body of the damaged packet in the retry test.
const std::string kInit = partner::buildInitData(partner::InitFields{});
// '#' is the prefix for control characters. A literal '#' has to be doubled on the line as well,
// which is why fields that may contain one are compared after decode() and plain names can be
// compared raw.
const partner::Prefixes kPlain{'#', 0, 0};

// Base of all the suites here. The lambda given to runCommand() plays the server on `line` while
// the command under test takes its operands from the key string.
class ClientTest : public TransferFixture {
  protected:
    // Answers the information exchange the way a server that knows it does.
    void answerInfo() {
        line.setCheckType(1);
        Packet i = expectPacket('I');
        EXPECT_EQ(i.seq, 0);
        EXPECT_EQ(i.data.size(), 9u);
        line.send('Y', 0, kInit);
    }
};

// The path goes to the server exactly as typed, but the local file takes the name from the
// sender's file header, without the directory.
TEST_F(ClientTest, GetWithANameStoresTheFileUnderTheAnnouncedName) {
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(getCommand, "dir/report.txt\r", [&] {
        answerInfo();
        Packet r = expectPacket('R');
        EXPECT_EQ(r.seq, 0);
        EXPECT_EQ(partner::decode(r.data, kPlain), "dir/report.txt");
        result = partner::partnerSend(line, {{"REPORT.TXT", "the report\r\n"}},
                                      partner::PartnerConfig{}, 10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(drives().readFile("REPORT.TXT"), "the report\r\n");
    // The display shows the name that was asked for, path included, not the announced one.
    EXPECT_NE(output().find("\x1bY#6\x1bK"
                            "dir/report.txt"),
              std::string::npos)
        << visible(output());
    EXPECT_NE(output().find(std::string(kStateField) + "Completed"), std::string::npos);
}

// The first CR ends the GET line with no operand and the second is the empty answer. The two names
// then answer the two questions.
TEST_F(ClientTest, GetWithAnEmptyLineAsksForBothNames) {
    partner::PartnerResult result;
    // An empty answer to the first question asks it again.
    EXPECT_TRUE(runCommand(getCommand, "\r\rremote.dat\rlocal.dat\r", [&] {
        answerInfo();
        Packet r = expectPacket('R');
        EXPECT_EQ(r.data, "remote.dat");
        result = partner::partnerSend(line, {{"REMOTE.DAT", "payload"}}, partner::PartnerConfig{},
                                      10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(drives().readFile("LOCAL.DAT"), "payload");
    // The local name replaces the announced one; a second file under the announced name would be a
    // failure too.
    EXPECT_FALSE(drives().exists("REMOTE.DAT"));
    EXPECT_NE(output().find(" Remote Source File: "), std::string::npos);
    EXPECT_NE(output().find(" Local Destination File: "), std::string::npos);
}

struct GetPromptCase {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // made of letters, digits or underscores.
    const char* name;
    const char* keys;        // the GET line and the answers to its two questions
    const char* remoteName;  // the name requested; nullptr: the command asks nothing of the server
    const char* stored;      // the file received, or the message of a refused answer
    // Drive on which `stored` is looked for. The refused cases do not use it, as they look for a
    // message instead.
    int drive;
};
// GoogleTest finds this by the type's namespace and uses it when it prints the parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const GetPromptCase& c, std::ostream* os) { *os << c.name; }

class ClientGetPrompts : public ClientTest, public ::testing::WithParamInterface<GetPromptCase> {};

TEST_P(ClientGetPrompts, StoresTheFileAsTheAnswersSay) {
    const GetPromptCase& c = GetParam();
    partner::PartnerResult result;
    // A null remoteName marks the refused answers and selects both the server's part and the
    // checks afterwards.
    const bool asks = c.remoteName != nullptr;
    // The return value is left unchecked because the table mixes commands that are refused with
    // commands that complete.
    runCommand(getCommand, c.keys, [&] {
        if (!asks) {
            EXPECT_FALSE(line.receive(300).has_value());
            return;
        }
        answerInfo();
        Packet r = expectPacket('R');
        EXPECT_EQ(r.data, c.remoteName);
        // The announced name differs from every name in the table, so a file stored under it
        // cannot pass for the right one.
        result = partner::partnerSend(line, {{"ANNOUNCE.DAT", "payload"}}, partner::PartnerConfig{},
                                      10000);
    });
    if (!asks) {
        EXPECT_NE(output().find(c.stored), std::string::npos) << visible(output());
        EXPECT_TRUE(drives().list(1).empty());
        return;
    }
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(drives().readFile(c.stored, c.drive), "payload") << visible(output());
    // One file on both drives together: this catches a copy left under the announced name or on
    // the wrong drive.
    EXPECT_EQ(drives().list(1).size() + drives().list(2).size(), 1u);
}

// In EditedAnswers the backspace turns "remote.dax" into "remote.da" and the "t" makes it
// "remote.dat"; two backspaces cut "local.dxt" to "local.d", and "at" completes "local.dat". The
// remote name keeps its lower case, while the local one is stored in capitals. The refused cases
// give a valid remote name first, so the refusal comes from the second answer.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientGetPrompts,
    ::testing::Values(GetPromptCase{"DriveAloneRefused", "\rremote.dat\rb:\r", nullptr,
                                    "\r\n?Illegal input file spec", 1},
                      GetPromptCase{"DriveAndName", "\rremote.dat\rb:here.dat\r", "remote.dat",
                                    "HERE.DAT", 2},
                      // Each question's line is parsed again by itself after an edit.
                      GetPromptCase{"EditedAnswers", "\rremote.dax\bt\rlocal.dxt\b\bat\r",
                                    "remote.dat", "LOCAL.DAT", 1},
                      GetPromptCase{"WildcardLocalNameRefused", "\rremote.dat\r*.dat\r", nullptr,
                                    "\r\n?Wildcard not allowed", 1}),
    [](const auto& param) { return std::string(param.param.name); });

struct HelpCase {
    const char* name;
    CommandOutcome (*handler)();
    const char* keys;  // ending with Ctrl-C, which ends the command quietly
    const char* help;  // shown whole, then the question again
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class ClientHelp : public ClientTest, public ::testing::WithParamInterface<HelpCase> {};

// Asking for help must not cause any traffic, so the server's part is just to see that the line
// stays silent.
TEST_P(ClientHelp, QuestionMarkShowsTheHelpText) {
    const HelpCase& c = GetParam();
    // Two endings are accepted: a refused line makes this false, and otherwise the outcome must be
    // kInterrupted.
    const bool notFailed =
        runCommand(c.handler, c.keys, [&] { EXPECT_FALSE(line.receive(300).has_value()); });
    // The Ctrl-C ends the command, at its keyword by refusing the line.
    EXPECT_TRUE(!notFailed || outcome == CommandOutcome::kInterrupted);
    EXPECT_NE(output().find(c.help), std::string::npos) << visible(output());
}

// The keys lead up to the question under test: in GetLocalDestination the first CR leaves the GET
// line empty, "r.dat" answers the first question and "?" comes at the second. Where the expected
// text holds the question twice, the match also proves that it is asked again after the help.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientHelp,
    ::testing::Values(
        HelpCase{"GetOperand", getCommand, "?\x03",
                 " Remote file specification or confirm with carriage return \r\n"},
        HelpCase{
            "GetRemoteSource", getCommand, "\r?\x03",
            "\r\n Remote Source File: ? Name of file on remote system \r\n Remote Source File: "},
        HelpCase{
            "GetLocalDestination", getCommand, "\rr.dat\r?\x03",
            "\r\n Local Destination File: ? File name to receive as\r\n Local Destination File: "},
        HelpCase{"RemoteKeyword", remoteCommand, "?\x03",
                 "\r\nCWD connect to a directory\r\nDELETE a file\r\nDIRECTORY "
                 "listing\r\nHELP\r\nHOST command"
                 "\r\nSPACE in a directory\r\nTYPE a file\r\n"},
        HelpCase{"RemoteText", remoteCommand, "host ?\x03",
                 " Enter text to be sent to remote server \r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// The server's text appears unchanged in the error field and the state becomes "Failed".
TEST_F(ClientTest, GetShowsTheServersRefusal) {
    EXPECT_TRUE(runCommand(getCommand, "none.txt\r", [&] {
        answerInfo();
        expectPacket('R');
        line.send('E', 0, "Drovik-MS: File not found");
        // An error packet is final: the client neither acknowledges it nor repeats its request.
        EXPECT_FALSE(line.receive(300).has_value());
    }));
    EXPECT_NE(output().find(std::string(kErrorField) + "Drovik-MS: File not found"),
              std::string::npos)
        << visible(output());
    EXPECT_NE(output().find(std::string(kStateField) + "Failed"), std::string::npos);
}

TEST_F(ClientTest, GetGoesOnWhenTheServerDoesNotKnowTheInformationExchange) {
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(getCommand, "a.txt\r", [&] {
        line.setCheckType(1);
        expectPacket('I');
        line.send('E', 0, "Unknown packet type");
        expectPacket('R');
        result = partner::partnerSend(line, {{"A.TXT", "a"}}, partner::PartnerConfig{}, 10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(drives().readFile("A.TXT"), "a");
}

TEST_F(ClientTest, GetTakesANakCrossingItsRequestForNoAnswer) {
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(getCommand, "a.txt\r", [&] {
        answerInfo();
        expectPacket('R');
        line.send('N', 0, "");  // the idle server's NAK, sent just before the request came
        // The request has to come a second time. Had the NAK been taken as a refusal, the transfer
        // would have ended here.
        expectPacket('R');
        result = partner::partnerSend(line, {{"A.TXT", "a"}}, partner::PartnerConfig{}, 10000);
    }));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(drives().readFile("A.TXT"), "a");
}

// All answers are damaged, so the client has to use up its tries and then give up with a message.
TEST_F(ClientTest, GetSendsItsRequestSixTimesAtMost) {
    EXPECT_TRUE(runCommand(getCommand, "a.txt\r", [&] {
        answerInfo();
        int requests = 0;
        for (;;) {
            // The loop ends when the client stays silent for this long, which shows that it has
            // stopped asking.
            auto p = line.receive(1500);
            if (!p) break;
            EXPECT_EQ(p->type, 'R');
            ++requests;
            std::string wire = partner::buildPacket('S', 0, kInit, 1);
            // One flipped bit near the end makes the check disagree with the packet, so the client
            // must discard it and ask again.
            wire[wire.size() - 2] ^= 0x01;  // a damaged answer
            line.sendRaw(wire);
        }
        EXPECT_EQ(requests, 6);
    }));
    EXPECT_NE(output().find(std::string(kErrorField) + "?Unable to receive initiate"),
              std::string::npos)
        << visible(output());
}

struct GenericCase {
    const char* name;
    CommandOutcome (*handler)();
    char letter;
    // One entry for each G packet expected, so the length of the list is also the number of tries
    // the command must make.
    std::vector<char> answers;  // 'Y', 'E' or 'N' (any other type), in turn
    const char* printed;        // must appear; nullptr: nothing printed
    bool exits;
};
void PrintTo(const GenericCase& c, std::ostream* os) { *os << c.name; }

class ClientGeneric : public ClientTest, public ::testing::WithParamInterface<GenericCase> {};

// These commands send their G packet at once, with no information exchange before it. runCommand()
// is expected to return true even where the server refuses or does not acknowledge; what went
// wrong shows in the printed message.
TEST_P(ClientGeneric, OneLetterConversation) {
    const GenericCase& c = GetParam();
    EXPECT_TRUE(runCommand(c.handler, "\r", [&] {
        line.setCheckType(1);
        for (char answer : c.answers) {
            Packet g = expectPacket('G');
            EXPECT_EQ(g.seq, 0);
            EXPECT_EQ(g.data, std::string(1, c.letter));
            if (answer == 'E')
                line.send('E', 0, "Logout refused");
            else
                line.send(answer, 0, "");
        }
        // Silence after the last answer proves that there is no further try, neither after an
        // acknowledgement or an error nor after the fifth NAK.
        EXPECT_FALSE(line.receive(300).has_value());
    }));
    // The program may end only after a BYE that was acknowledged. A refused BYE leaves the flag
    // clear, and so do FINISH and LOGOUT.
    EXPECT_EQ(sessionFlags.exitRequested, c.exits ? 1 : 0);
    if (c.printed) {
        EXPECT_NE(output().find(c.printed), std::string::npos) << visible(output());
    }
}

// Five 'N' entries use up the tries, and the command then prints its message.
// ByeAcknowledgedEndsTheProgram has {'N', 'Y'}: the first try fails, the second is acknowledged,
// and the exit is still requested.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientGeneric,
    ::testing::Values(
        GenericCase{"FinishAcknowledged", finishCommand, 'F', {'Y'}, nullptr, false},
        GenericCase{"FinishUnanswered",
                    finishCommand,
                    'F',
                    {'N', 'N', 'N', 'N', 'N'},
                    "\r\n?Unable to tell host that session is finished",
                    false},
        GenericCase{"LogoutRefused", logoutCommand, 'L', {'E'}, "\r\nLogout refused", false},
        GenericCase{"LogoutUnanswered",
                    logoutCommand,
                    'L',
                    {'N', 'N', 'N', 'N', 'N'},
                    "\r\n?Unable to tell host to logout",
                    false},
        GenericCase{"ByeAcknowledgedEndsTheProgram", byeCommand, 'L', {'N', 'Y'}, nullptr, true},
        GenericCase{
            "ByeRefusedKeepsItRunning", byeCommand, 'L', {'E'}, "\r\nLogout refused", false}),
    [](const auto& param) { return std::string(param.param.name); });

struct RemoteCase {
    const char* name;
    const char* operands;  // the line after REMOTE, and any password keys
    char type;
    // In a G packet this is the command letter followed by its operands, each preceded by a
    // character giving its length as 32 plus the count. "dir" has 3 characters, so it goes out as
    // "#dir", 35 being '#'.
    std::string field;  // decoded
};
void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }

class ClientRemote : public ClientTest, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(ClientRemote, BuildsTheCommandField) {
    const RemoteCase& c = GetParam();
    EXPECT_TRUE(runCommand(remoteCommand, c.operands, [&] {
        answerInfo();
        Packet p = expectPacket(c.type);
        EXPECT_EQ(p.seq, 0);
        EXPECT_EQ(partner::decode(p.data, kPlain), c.field);
        // A short answer fits in the acknowledgement itself. CR and LF travel prefixed and must
        // come out decoded, and the '$' must print like any other character.
        line.send('Y', 0, partner::encode("answer $ text\r\n", kPlain));
    }));
    EXPECT_NE(output().find("\r\nanswer $ text\r\n"), std::string::npos) << visible(output());
    // The flag belongs to the session and would outlive the command if it were left set.
    EXPECT_EQ(sessionFlags.incomingToScreen, 0);
}

// Worked lengths: "/tmp" has 4 characters, giving '$' (36), "secret" has 6, giving '&' (38), and
// "old.txt" has 7, giving the apostrophe (39). An empty password adds no operand at all. In
// PasswordEditing "ab", backspace and "c" make "ac", Ctrl-U clears it, and "xy", DEL and "z" leave
// "xz", hence "C!d" followed by a quotation mark (34, two characters) and "xz". HOST is the
// exception: type C, with the text alone and no letter or length.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientRemote,
    ::testing::Values(RemoteCase{"DirectoryAlone", "directory\r", 'G', "D"},
                      RemoteCase{"DirectoryWithText", "directory *.C\r", 'G', "D#*.C"},
                      RemoteCase{"CwdWithoutPassword", "cwd /tmp\r\r", 'G', "C$/tmp"},
                      RemoteCase{"CwdWithPassword", "cwd dir\rsecret\r", 'G', "C#dir&secret"},
                      RemoteCase{"PasswordEditing", "cwd d\rab\bc\x15xy\x7fz\r", 'G', "C!d\"xz"},
                      RemoteCase{"Delete", "delete old.txt\r", 'G', "E'old.txt"},
                      RemoteCase{"Help", "help\r", 'G', "H"},
                      RemoteCase{"Space", "space\r", 'G', "U"},
                      RemoteCase{"Type", "type a.txt\r", 'G', "T%a.txt"},
                      RemoteCase{"HostCommandIsTheTextAlone", "host ls -l\r", 'C', "ls -l"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ClientTest, RemotePasswordIsNotEchoedNorKept) {
    const struct {
        const char* name;
        uint8_t debug;
        bool fromCommandFile;  // the line and the password come from a command file that echoes
    } cases[] = {
        {"keyboard", 0, false}, {"debug display on", 1, false}, {"command file echoing", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh fixture, so output and flags of the case before cannot affect
        // the searches. GoogleTest's own SetUp and TearDown around the test body keep the calls
        // paired.
        TearDown();
        SetUp();
        sessionFlags.debugMode = c.debug;
        const char* keys = "cwd dir\rhidden\r";
        if (c.fromCommandFile) {
            sessionFlags.takeEcho = 1;
            static const char kFile[] = "x cwd dir\rhidden\r";
            // The size leaves out the terminating NUL, which would otherwise count as one more
            // character of the command file.
            pushTextSource(kFile, sizeof kFile - 1, true);
            keys = "";
        }
        // The command runs on a record made here, which outlives it.
        Transfer t;
        // runRemoteCommand() takes the record from its caller, so its bytes can still be examined
        // after the command has ended.
        EXPECT_TRUE(runCommand([&] { return runRemoteCommand(t); }, keys,
                               [&] {
                                   answerInfo();
                                   Packet g = expectPacket('G');
                                   // The password must really have been sent; otherwise the
                                   // searches below would succeed without proving anything.
                                   EXPECT_EQ(partner::decode(g.data, kPlain), "C#dir&hidden");
                                   line.send('Y', 0, "");
                               }));
        EXPECT_NE(output().find("\n\r Password: "), std::string::npos);
        EXPECT_EQ(output().find("hidden"), std::string::npos) << visible(output());
        // Nor does anything of the record hold it, or the command's text, any more: not
        // the field it was built in, nor the packet it went out in.
        const std::string_view record(reinterpret_cast<const char*>(&t), sizeof t);
        EXPECT_EQ(record.find("hidden"), std::string_view::npos);
        // '&' is the length character of the six-letter password, so "dir&" would be found if the
        // built field survived with just the password itself wiped.
        EXPECT_EQ(record.find("dir&"), std::string_view::npos);
    }
}

TEST_F(ClientTest, CtrlCInThePasswordSendsNothing) {
    runCommand(remoteCommand, "cwd dir\rsec\x03",
               [&] { EXPECT_FALSE(line.receive(300).has_value()); });
    EXPECT_EQ(outcome, CommandOutcome::kInterrupted);
    EXPECT_EQ(sessionFlags.incomingToScreen, 0);
}

struct RemoteFailureCase {
    const char* name;
    // Below 16 the exchange is answered after that many NAKs. At 16 the server falls silent,
    // because the client must have given up by then.
    int infoAnswers;  // NAKs to the information exchange before it is answered (16: never)
    int commandNaks;  // NAKs to the command packet
    const char* printed;
};
void PrintTo(const RemoteFailureCase& c, std::ostream* os) { *os << c.name; }

class ClientRemoteFailures : public ClientTest,
                             public ::testing::WithParamInterface<RemoteFailureCase> {};

TEST_P(ClientRemoteFailures, ReportsWhatNeverGotThrough) {
    const RemoteFailureCase& c = GetParam();
    EXPECT_TRUE(runCommand(remoteCommand, "space\r", [&] {
        line.setCheckType(1);
        for (int i = 0; i < c.infoAnswers; ++i) {
            expectPacket('I');
            line.send('N', 0, "");
        }
        if (c.infoAnswers < 16) {
            expectPacket('I');
            line.send('Y', 0, kInit);
        }
        for (int i = 0; i < c.commandNaks; ++i) {
            expectPacket('G');
            line.send('N', 0, "");
        }
        // With the exchange never answered, this silence also shows that the command packet is not
        // sent. After five NAKs to the command it shows that there is no sixth try.
        EXPECT_FALSE(line.receive(300).has_value());
    }));
    EXPECT_NE(output().find(c.printed), std::string::npos) << visible(output());
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientRemoteFailures,
    ::testing::Values(RemoteFailureCase{"CommandNakkedFiveTimes", 0, 5,
                                        "\r\n?Unable to tell host to execute command"},
                      RemoteFailureCase{"InformationNeverAnswered", 16, 0,
                                        "\r\n?Unable to tell host to execute command"}),
    [](const auto& param) { return std::string(param.param.name); });

// REMOTE prints the server's error on a new line of the console, whereas GET places it in the
// error field of its display.
TEST_F(ClientTest, RemoteShowsTheServersError) {
    EXPECT_TRUE(runCommand(remoteCommand, "delete x\r", [&] {
        answerInfo();
        expectPacket('G');
        line.send('E', 0, "Drovik-MS: Unknown generic command");
    }));
    EXPECT_NE(output().find("\r\nDrovik-MS: Unknown generic command"), std::string::npos)
        << visible(output());
}

struct RemoteReplyCase {
    const char* name;
    // The server may answer a command with a whole transfer beginning with S, or go straight to
    // the X header.
    bool sendInitFirst;
};
void PrintTo(const RemoteReplyCase& c, std::ostream* os) { *os << c.name; }

class ClientRemoteReplies : public ClientTest,
                            public ::testing::WithParamInterface<RemoteReplyCase> {};

TEST_P(ClientRemoteReplies, LongAnswerArrivesAsATextOnTheConsole) {
    const RemoteReplyCase& c = GetParam();
    // Forty lines make 470 characters, too many for a single acknowledgement, so the answer has to
    // come as a series of data packets.
    std::string listing;
    for (int i = 0; i < 40; ++i) listing += "FILE" + std::to_string(i) + ".TXT\r\n";
    EXPECT_TRUE(runCommand(remoteCommand, "directory\r", [&] {
        answerInfo();
        expectPacket('G');
        // The X header takes number 0 when it answers the command directly and 1 after an S
        // packet. Each later packet counts on from there; the listing needs far fewer than 64
        // packets, so the number does not wrap round.
        int seq = 0;
        if (c.sendInitFirst) {
            // The answer starts a transfer.
            line.send('S', 0, kInit);
            Packet y = expectPacket('Y');
            EXPECT_EQ(y.seq, 0);
            seq = 1;
        }
        line.send('X', seq, "");
        EXPECT_EQ(expectPacket('Y').seq, seq);
        ++seq;
        for (const std::string& piece : partner::encodeInPieces(listing, kPlain, 80)) {
            line.send('D', seq, piece);
            EXPECT_EQ(expectPacket('Y').seq, seq);
            ++seq;
        }
        line.send('Z', seq, "");
        expectPacket('Y');
        // Z ends the text and B ends the transfer. Each needs its own acknowledgement before the
        // command is done.
        line.send('B', ++seq, "");
        expectPacket('Y');
    }));
    // The listing must appear in one piece: anything printed between two data packets would break
    // the match.
    EXPECT_NE(output().find(listing), std::string::npos) << visible(output());
    EXPECT_EQ(sessionFlags.incomingToScreen, 0);
    // A text for the console must not bring up the file transfer display.
    EXPECT_EQ(output().find("File name:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Client, ClientRemoteReplies,
                         ::testing::Values(RemoteReplyCase{"TextHeaderAtOnce", false},
                                           RemoteReplyCase{"AfterASendInit", true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct TooLongCase {
    const char* name;
    CommandOutcome (*handler)();
    const char* operandsBefore;  // the line up to the long text
    const char* printed;
};
void PrintTo(const TooLongCase& c, std::ostream* os) { *os << c.name; }

class ClientTooLong : public ClientTest, public ::testing::WithParamInterface<TooLongCase> {};

// Part of a name or command is never sent: cut short, it could name another file.
TEST_P(ClientTooLong, RefusesATextTooLongForOnePacket) {
    const TooLongCase& c = GetParam();
    // An ordinary packet's length field allows at most 94 characters, so 100 cannot fit whatever
    // the exchange agreed.
    const std::string text(100, 'x');
    EXPECT_TRUE(runCommand(c.handler, c.operandsBefore + text + "\r", [&] {
        answerInfo();
        // The information exchange still takes place; the refusal comes after it, before any
        // request or command packet goes out.
        EXPECT_FALSE(line.receive(300).has_value());
    }));
    EXPECT_NE(output().find(c.printed), std::string::npos) << visible(output());
}

// The place of the message differs: REMOTE starts a new line, while GET writes into its error
// field, whose sequence is the same as kErrorField.
INSTANTIATE_TEST_SUITE_P(Client, ClientTooLong,
                         ::testing::Values(TooLongCase{"RemoteCommand", remoteCommand, "type ",
                                                       "\r\n?Command too long for one packet"},
                                           TooLongCase{
                                               "GetName", getCommand, "",
                                               "\x1bY*6?Remote file name too long for one packet"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
