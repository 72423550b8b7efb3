// SERVER against a scripted client: the requests it serves, the ones it refuses with
// their texts, the idle NAKs and the ways out.
#include "transfer/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "line/serial_port.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "support/loopback.h"
#include "support/pty_harness.h"
#include "transfer/client.h"
#include "transfer/send.h"
#include "transfer/transfer_fixture.h"

namespace {

const std::string kInit = partner::buildInitData(partner::InitFields{});

// Adds one thing to the transfer fixture: an orderly way out. runCommand joins the script before
// it returns, so a script has to end server mode as well as itself, and most scripts here do so
// with finish().
class ServerTest : public TransferFixture {
  protected:
    // Ends server mode with a generic finish or logout and checks its answer.
    void finish(const char* letter = "F") {
        // An earlier transfer may have left the line on another check type, as the one with check
        // 2 further down can, while requests go with the one-character check.
        line.setCheckType(1);
        line.send('G', 0, letter);
        auto p = line.receive(3000);
        // A fatal assertion leaves just the function it stands in, so a caller of finish() carries
        // on after a failure here.
        ASSERT_TRUE(p.has_value()) << "no answer to the finish";
        EXPECT_EQ(p->type, 'Y');
        EXPECT_EQ(p->seq, 0);
        EXPECT_EQ(p->data, "");
    }
};

// answerData is compared for 'E' answers alone. With 'Y' the test looks at the length of the data,
// and with '-' no packet is expected.
struct RequestCase {
    const char* name;
    char type;
    std::string data;
    char answer;  // '-' for none
    std::string answerData;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ServerRequests : public ServerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ServerRequests, AnswersTheRequestAndGoesOnServing) {
    const RequestCase& c = GetParam();
    // The file exists under this name, so the case that asks for it on Q: is refused because of
    // the drive; the fixture sets up two drives.
    drives().writeFile("THERE.TXT", "x");
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        line.send(c.type, 0, c.data);
        // 300 ms stays below the fixture's time-out of one second, so an idle NAK is not mistaken
        // for an answer to the request that should get none.
        auto p = line.receive(c.answer == '-' ? 300 : 3000);
        if (c.answer == '-') {
            // The streamed part is evaluated only when the expectation fails, which is when p
            // holds a packet, so reading p->type is valid here.
            EXPECT_FALSE(p.has_value()) << "answered with " << p->type;
        } else {
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->type, c.answer);
            EXPECT_EQ(p->seq, 0);
            if (c.answer == 'E') {
                EXPECT_EQ(p->data, c.answerData);
            } else {
                EXPECT_EQ(p->data.size(), 9u) << "this side's parameters";
            }
        }
        // A second request, answered in the same session, proves that the first one did not end
        // server mode.
        finish();
    }));
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \x1bEE would be read as a single escape with the value 1BEE, too large for a
    // char.
    EXPECT_NE(output().find("\x1b"
                            "EEntering server mode\r\n"),
              std::string::npos)
        << visible(output());
}

// The lambda turns the name field into the last part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Server, ServerRequests,
    ::testing::Values(
        RequestCase{"HostCommandRefused", 'C', "dir", 'E', "Drovik-MS: Unknown server command"},
        RequestCase{"UnknownTypeRefused", 'Q', "", 'E', "Drovik-MS: Unknown server command"},
        RequestCase{"GenericDirectoryRefused", 'G', "D", 'E', "Drovik-MS: Unknown generic command"},
        RequestCase{"GenericDeleteRefused", 'G', "E!x", 'E', "Drovik-MS: Unknown generic command"},
        RequestCase{"MissingFileRefused", 'R', "NONE.TXT", 'E', "Drovik-MS: File not found"},
        RequestCase{"MissingDriveRefused", 'R', "Q:THERE.TXT", 'E', "Drovik-MS: Illegal file name"},
        RequestCase{"PrinterNotServed", 'R', "PRN", 'E', "Drovik-MS: File not found"},
        RequestCase{"EmptyGenericRefused", 'G', "", 'E', "Drovik-MS: Unknown generic command"},
        RequestCase{"AcknowledgmentRefused", 'Y', "", 'E', "Drovik-MS: Unknown server command"},
        RequestCase{"InformationExchangeAnswered", 'I', kInit, 'Y', ""},
        RequestCase{"ErrorPacketIgnored", 'E', "whatever", '-', ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ServerTest, FinishAndLogoutBothEndServerModeAndRestoreRemoteMode) {
    for (const char* letter : {"F", "L"}) {
        // Both starting values are needed: a server that simply cleared the flag on leaving would
        // pass with 0 and fail with 1.
        for (uint8_t before : {0, 1}) {
            sessionFlags.remoteMode = before;
            EXPECT_TRUE(runCommand(serverCommand, "\r", [&] { finish(letter); }));
            EXPECT_EQ(sessionFlags.remoteMode, before);
        }
    }
}

TEST_F(ServerTest, RequestForAGroupOnAnotherDriveSendsEveryFile) {
    drives().writeFile("ONE.TXT", "first", 2);
    drives().writeFile("TWO.TXT", "second", 2);
    drives().writeFile("THREE.TXT", "third", 2);
    drives().writeFile("OTHER.DOC", "no", 2);
    // An earlier SEND's alternate name must not rename what the server sends: a SEND
    // under another name, its send-init unanswered, ended by Ctrl-C.
    EXPECT_TRUE(runCommand(sendCommand, "b:one.txt other.txt\r", [&] {
        EXPECT_TRUE(line.receive(3000).has_value());
        typeKeys("\x03");
    }));
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        line.send('R', 0, "B:*.TXT");
        result = partner::partnerReceive(line, partner::PartnerConfig{}, 10000);
        finish();
    }));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(result.trace, "SFDZFDZFDZB");
    ASSERT_EQ(result.files.size(), 3u);
    EXPECT_EQ(result.files[0].name, "ONE.TXT");
    EXPECT_EQ(result.files[0].data, "first");
    EXPECT_EQ(result.files[1].name, "THREE.TXT");
    EXPECT_EQ(result.files[2].name, "TWO.TXT");
}

TEST_F(ServerTest, RequestedNameIsDecodedBeforeItIsLookedFor) {
    drives().writeFile("A#B.TXT", "hash");
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        // In packet data # is the prefix character, so a literal one is sent doubled: A##B.TXT
        // stands for A#B.TXT. Looked up undecoded, the name would match no file.
        line.send('R', 0, "A##B.TXT");
        result = partner::partnerReceive(line, partner::PartnerConfig{}, 10000);
        finish();
    }));
    ASSERT_TRUE(result.completed) << result.error;
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].name, "A#B.TXT");
    EXPECT_EQ(result.files[0].data, "hash");
}

TEST_F(ServerTest, RequestedNameNeverReachesAFileOutsideItsDrive) {
    drives().writeFile("SECRET.TXT", "not served", 2);
    const std::string other = drives().dir(2);
    // Keeps the last component of the path: /tmp/t/b gives b. The relative spellings below point
    // at the file only if both drive directories have the same parent.
    const std::string otherBase = other.substr(other.rfind('/') + 1);
    const std::vector<std::string> names = {
        "../" + otherBase + "/SECRET.TXT", other + "/SECRET.TXT",
        "A:../" + otherBase + "/SECRET.TXT", "..\\" + otherBase + "\\SECRET.TXT"};
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        for (const std::string& name : names) {
            // GoogleTest keeps traces per thread, so this one must be set inside the script to
            // show up in the failures of the checks below it.
            SCOPED_TRACE(name);
            line.send('R', 0, name);
            auto p = line.receive(3000);
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->type, 'E');
            EXPECT_EQ(p->data, "Drovik-MS: File not found");
        }
        finish();
    }));
}

// A link in the drive that leads out of it is no file of the drive: not served by name,
// passed over by a group, and never written through when a file of its name arrives.
TEST_F(ServerTest, ServesNoLinkOutOfItsDrive) {
    drives().writeFile("IN.TXT", "in");
    drives().writeFile("SECRET.TXT", "secret", 2);
    const std::string secret = drives().path("SECRET.TXT", 2);
    ASSERT_EQ(symlink(secret.c_str(), drives().path("LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", drives().path("PASSWD").c_str()), 0);
    ASSERT_EQ(symlink("IN.TXT", drives().path("SAME.TXT").c_str()), 0);
    partner::PartnerResult group;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        for (const char* name : {"LINK.TXT", "link.txt", "PASSWD"}) {
            SCOPED_TRACE(name);
            line.send('R', 0, name);
            auto p = line.receive(3000);
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->type, 'E');
            EXPECT_EQ(p->data, "Drovik-MS: File not found");
        }
        line.send('R', 0, "*.*");
        group = partner::partnerReceive(line, partner::PartnerConfig{}, 10000);
        finish();
    }));
    // Files of the link's name arrive, with and without WARNING.
    for (const char* data : {"new", "newer"}) {
        EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
            auto sent = partner::partnerSend(line, {{"LINK.TXT", data}}, {}, 10000);
            EXPECT_TRUE(sent.completed) << sent.error;
            finish();
        }));
        sessionFlags.fileWarning = 0;
    }
    ASSERT_TRUE(group.completed) << group.error;
    ASSERT_EQ(group.files.size(), 2u);
    EXPECT_EQ(group.files[0].name, "IN.TXT");
    EXPECT_EQ(group.files[1].name, "SAME.TXT");
    EXPECT_EQ(group.files[1].data, "in");
    EXPECT_EQ(drives().readFile("SECRET.TXT", 2), "secret");
    EXPECT_EQ(drives().readFile("LIN0.TXT"), "new");
    EXPECT_EQ(drives().readFile("LINK.TXT"), "newer");
    // What the server may see ends with server mode: its confined files belonged to the
    // session's record, and a SEND after it starts from a record of its own.
    const Transfer after;
    EXPECT_FALSE(after.file.fcb.confined);
    EXPECT_FALSE(after.file.search.confined);
}

TEST_F(ServerTest, ReceivesFilesWithTheCheckTypeAgreed) {
    // Both sides ask for type 2, here and in the partner's configuration, so that is what they
    // agree on.
    chosenBlockCheck = 2;
    partner::PartnerConfig config;
    config.checkType = '2';
    partner::PartnerResult result;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        result = partner::partnerSend(
            line, {{"UP.TXT", std::string(500, 'u') + "\r\n"}, {"UP2.TXT", "2"}}, config, 10000);
        finish();
    }));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(result.retries, 0);
    EXPECT_EQ(drives().readFile("UP.TXT"), std::string(500, 'u') + "\r\n");
    EXPECT_EQ(drives().readFile("UP2.TXT"), "2");
    // Server mode writes no status screen.
    EXPECT_EQ(output().find("File name:"), std::string::npos);
}

// A transfer the server starts offers the check the user chose, whatever came before
// the request in the same server session.
TEST_F(ServerTest, FileServedGoesWithTheChosenCheck) {
    struct Case {
        const char* before;
        std::function<void(partner::PacketLine&)> request;
    };
    // The last two cases make the session agree on a check of its own before the request. After
    // the third, a server that kept that agreement would offer 1, and agreedCheck below would show
    // it.
    const Case cases[] = {
        {"nothing", [](partner::PacketLine&) {}},
        {"an information exchange",
         [](partner::PacketLine& l) {
             partner::InitFields f;
             f.checkType = '3';
             l.send('I', 0, partner::buildInitData(f));
             auto y = l.receive(3000);
             ASSERT_TRUE(y && y->type == 'Y');
             EXPECT_EQ(partner::parseInitData(y->data).checkType, '3');
         }},
        {"a file received with the 1-character check",
         [](partner::PacketLine& l) {
             partner::PartnerConfig one;
             one.checkType = '1';
             auto r = partner::partnerSend(l, {{"UP.TXT", "up"}}, one, 10000);
             EXPECT_TRUE(r.completed) << r.error;
             EXPECT_EQ(r.agreedCheck, 1);
         }},
    };
    // A long run, a line end and prefix characters make the content pass through the encoding's
    // special cases.
    drives().writeFile("SERVED.TXT", std::string(300, 's') + "\r\n#~&");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("before the request: ") + c.before);
        chosenBlockCheck = 3;
        activeParams.blockCheck = 3;  // as the command loop sets it before SERVER
        partner::PartnerConfig three;
        three.checkType = '3';
        partner::PartnerResult result;
        EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
            line.setCheckType(1);
            c.request(line);
            // The step before may have moved the line to the check it agreed on, and the request
            // itself must go with one character again.
            line.setCheckType(1);
            line.send('R', 0, "SERVED.TXT");
            result = partner::partnerReceive(line, three, 10000);
            finish();
        }));
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(result.agreedCheck, 3);
        ASSERT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.files[0].data, std::string(300, 's') + "\r\n#~&");
    }
}

TEST_F(ServerTest, IdleServerSendsANakNumberedZeroAtEachTimeOut) {
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        for (int i = 0; i < 2; ++i) {
            // 2500 ms leaves room for one time-out of a second. Taking two NAKs shows that they
            // repeat and that the number stays 0 instead of counting up.
            auto p = line.receive(2500);
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->type, 'N');
            EXPECT_EQ(p->seq, 0);
        }
        finish();
    }));
}

TEST_F(ServerTest, NakAfterADamagedLineCarriesTheOneCharacterCheck) {
    // A damaged line whose length would make it a NAK with a 3-character check.
    std::string damaged = partner::buildPacket('N', 0, "", 3);
    damaged[damaged.size() - 2] ^= 0x01;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        line.sendRaw(damaged);
        // Raw bytes are read, so that the form of the check is compared too. 500 ms ends before
        // the one-second time-out could add an idle NAK.
        const std::string answer = line.readFor(500);
        EXPECT_EQ(visible(answer), visible(partner::buildPacket('N', 0, "", 1)));
        finish();
    }));
}

TEST_F(ServerTest, HearsARequestOfTheTypeAnEarlierCommandSentLast) {
    // With the timer off no idle NAK changes the type last sent: a first request of
    // that type taken for an echo would never be answered.
    sessionFlags.timerOn = 0;
    struct Earlier {
        char type;  // the type of the packet the earlier command sent last
        CommandOutcome (*command)();
        const char* operands;
    };
    for (const Earlier& e :
         {Earlier{'I', getCommand, "a.txt\r"}, Earlier{'G', finishCommand, "\r"}}) {
        SCOPED_TRACE(std::string("last sent before SERVER: ") + e.type);
        // The earlier command: its first packet goes unanswered, and Ctrl-C ends it.
        EXPECT_TRUE(runCommand(e.command, e.operands, [&] {
            auto p = line.receive(3000);
            EXPECT_TRUE(p && p->type == e.type);
            typeKeys("\x03");
        }));
        bool heard = true;
        EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
            line.setCheckType(1);
            if (e.type == 'I') {
                line.send('I', 0, kInit);
                auto p = line.receive(1500);
                heard = p && p->type == 'Y';
            }
            if (heard) {
                line.send('G', 0, "F");
                auto p = line.receive(1500);
                heard = p && p->type == 'Y';
            }
            if (!heard) typeKeys("\x03");  // the way out of a server that did not hear
        }));
        EXPECT_TRUE(heard);
    }
}

TEST_F(ServerTest, CtrlCEndsServerModeWithoutAPacket) {
    sessionFlags.timerOn = 0;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        typeKeys("\x03");
        // With the timer off no idle NAK can break the silence, so a packet here would come from
        // the way out itself.
        EXPECT_FALSE(line.receive(300).has_value());
    }));
}

// The user's Ctrl-C during a transfer the server serves ends server mode, not only the
// transfer: with the timer off nothing else would.
TEST_F(ServerTest, CtrlCDuringAServedTransferEndsServerMode) {
    sessionFlags.timerOn = 0;
    bool heardAfterwards = false;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        const std::pair<char, std::string> upload[] = {
            {'S', kInit}, {'F', "PART.TXT"}, {'D', "some"}};
        for (int seq = 0; seq < 3; ++seq) {
            line.send(upload[seq].first, seq, upload[seq].second);
            auto p = line.receive(3000);
            ASSERT_TRUE(p.has_value() && p->type == 'Y') << upload[seq].first;
        }
        typeKeys("\x03");
        auto nak = line.receive(3000);  // the transfer's read ends as every read does
        ASSERT_TRUE(nak.has_value());
        EXPECT_EQ(nak->type, 'N');
        line.send('G', 0, "F");
        heardAfterwards = line.receive(300).has_value();
    }));
    EXPECT_FALSE(heardAfterwards) << "server mode went on after Ctrl-C";
    EXPECT_EQ(outcome, CommandOutcome::kInterrupted) << "server mode ended by the user";
}

// A line that goes away during a served transfer ends server mode: a partner that hung
// up is not connected to again for another request.
TEST_F(ServerTest, LineThatHangsUpDuringATransferEndsServerMode) {
    LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    setenv("DROVIK_PORT1", ("tcp:127.0.0.1:" + std::to_string(listener.port())).c_str(), 1);
    serialReleaseAll();
    bool connectedAgain = false;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        const int fd = listener.accept();
        ASSERT_GE(fd, 0);
        // Each packet waits for its answer, which ends with the end-of-line.
        auto exchange = [fd](char type, int seq, const std::string& data) {
            sendAll(fd, partner::buildPacket(type, seq, data, 1));
            std::string answer;
            while (answer.empty() || answer.back() != '\r') {
                const std::string more = receiveFor(fd, 3000, 1);
                if (more.empty()) break;
                answer += more;
            }
            return answer;
        };
        EXPECT_NE(exchange('S', 0, kInit), "");
        EXPECT_NE(exchange('F', 1, "CUT.TXT"), "");
        EXPECT_NE(exchange('D', 2, "part"), "");
        close(fd);
        const int again = listener.accept(500);
        connectedAgain = again >= 0;
        if (again >= 0) close(again);
    }));
    EXPECT_FALSE(connectedAgain);
    EXPECT_EQ(outcome, CommandOutcome::kEndedShort) << "server mode failed with the line";
    EXPECT_NE(output().find("has hung up"), std::string::npos) << visible(output());
}

TEST_F(ServerTest, ReturnMakesTheServerNak) {
    sessionFlags.timerOn = 0;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        typeKeys("\r");
        auto p = line.receive(3000);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->type, 'N');
        finish();
    }));
    EXPECT_EQ(retriesShown(), 0);
}

// An operand before the return makes the command fail while its line is parsed, so no partner
// script is given.
TEST_F(ServerTest, ConfirmsItsLine) { EXPECT_FALSE(runCommand(serverCommand, "now\r")); }

}  // namespace
