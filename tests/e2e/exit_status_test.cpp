// What a script sees of the real program: the options, the checks of the environment
// made before the banner, and the exit status after the commands it was given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/screen_model.h"
#include "e2e/transfer_e2e.h"
#include "support/loopback.h"
#include "support/packet_partner.h"
#include "support/pty_harness.h"

namespace {

const std::string kBanner = "VICTOR/SIRIUS Drovik-MS V2.28\r\nType ? for help\r\n";
const std::string kSeeHelp = "; drovik --help lists the options\n";

class ExitStatus : public ::testing::Test {
  protected:
    /// The program in a directory of its own that is drive A, with no initialisation
    /// file on its PATH.
    PtyOptions options(std::vector<std::string> args) const {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        return o;
    }

    TempDir dir_;
};

// Bad options and bad environment values end the program before the banner with one
// line on the standard error and status 2; --help and --version print and end.
TEST_F(ExitStatus, OptionsAndStartUpChecks) {
    const std::string file = dir_.write("plain.txt", "x");
    const std::string other = dir_.write("b/keep.txt", "x");
    const std::string b = dir_.path() + "/b";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;  // the whole standard error
        std::string out;  // what the standard output holds; "": nothing at all
    } cases[] = {
        {{"--version"}, {}, 0, "", "Drovik-MS V2.28\n"},
        {{"--help"}, {}, 0, "", "Usage: drovik [OPTION]... [COMMAND[, COMMAND]...]\n"},
        // --help and --version come before the checks of the environment.
        {{"--help"}, {"DROVIK_DOS=2"}, 0, "", "Usage: drovik"},
        {{"--bogus", "version"}, {}, 2, "drovik: unknown option '--bogus'" + kSeeHelp, ""},
        {{"-v"}, {}, 2, "drovik: unknown option '-v'" + kSeeHelp, ""},
        {{"--line"}, {}, 2, "drovik: option '--line' needs a device" + kSeeHelp, ""},
        {{"version"},
         {"DROVIK_DRIVES=A=/no/such/dir"},
         2,
         "drovik: DROVIK_DRIVES entry 'A=/no/such/dir': No such file or directory\n",
         ""},
        {{"version"},
         {"DROVIK_DRIVES=A=" + dir_.path() + ";B" + b},
         2,
         "drovik: DROVIK_DRIVES entry 'B" + b + "' is not of the form LETTER=DIRECTORY\n",
         ""},
        {{"version"},
         {"DROVIK_DRIVES=1=" + b},
         2,
         "drovik: DROVIK_DRIVES entry '1=" + b + "' is not of the form LETTER=DIRECTORY\n",
         ""},
        {{"version"},
         {"DROVIK_DRIVES=A=" + dir_.path() + ";a=" + b},
         2,
         "drovik: DROVIK_DRIVES entry 'a=" + b + "' gives drive A a second time\n",
         ""},
        {{"version"},
         {"DROVIK_DRIVES=A="},
         2,
         "drovik: DROVIK_DRIVES entry 'A=' names no directory\n",
         ""},
        {{"version"},
         {"DROVIK_DRIVES=B=" + file},
         2,
         "drovik: DROVIK_DRIVES entry 'B=" + file + "': not a directory\n",
         ""},
        {{"version"},
         {"DROVIK_CONSOLE=vt100"},
         2,
         "drovik: DROVIK_CONSOLE is 'vt100'; it must be ansi or h19\n",
         ""},
        {{"version"},
         {"DROVIK_DOS=2"},
         2,
         "drovik: DROVIK_DOS is '2'; it must be empty, 0 or 1\n",
         ""},
        {{"version"},
         {"DROVIK_DOS=yes"},
         2,
         "drovik: DROVIK_DOS is 'yes'; it must be empty, 0 or 1\n",
         ""},
        // Sound values.
        {{"version"}, {"DROVIK_DRIVES=A=" + dir_.path() + ";B=" + b + ";"}, 0, "", kBanner},
        {{"version"}, {"DROVIK_DOS=", "DROVIK_CONSOLE="}, 0, "", kBanner},
        {{"version"}, {"DROVIK_DOS=0"}, 0, "", kBanner},
        {{"version"}, {"DROVIK_DOS=1", "DROVIK_CONSOLE=h19"}, 0, "", kBanner},
        // --line stands over DROVIK_PORT1, --line2 over DROVIK_PORT2.
        {{"--line", "/no/such/line", "receive"},
         {},
         1,
         "",
         "\r\n?Cannot open /no/such/line (DROVIK_PORT1)"},
        {{"--line2=/no/such/line2", "set port 2, receive"},
         {},
         1,
         "",
         "\r\n?Cannot open /no/such/line2 (DROVIK_PORT2)"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += "[" + a + "]";
        for (const std::string& e : c.env) trace += " " + e;
        SCOPED_TRACE(trace);
        PtyOptions o = options(c.args);
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        const CapturedRun run = runCaptured(o);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.out.empty()) {
            EXPECT_EQ(visible(run.out), "") << "nothing before the banner";
        } else {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << visible(run.out);
        }
    }
}

TEST_F(ExitStatus, UnreadableDriveDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "every directory is readable for root";
    const std::string locked = dir_.path() + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    PtyOptions o = options({"version"});
    o.env.push_back("DROVIK_DRIVES=A=" + locked);
    const CapturedRun run = runCaptured(o);
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "drovik: DROVIK_DRIVES entry 'A=" + locked +
                           "': the directory cannot be read (Permission denied)\n");
}

// The status after the commands of the tail (and of command files): that of the last
// command before the EXIT, whatever came before it.
TEST_F(ExitStatus, LastCommandOfTheTailDecides) {
    dir_.write("good.tak", "version\r\n");
    dir_.write("bad.tak", "version\r\nbogus\r\n");
    dir_.write("mended.tak", "bogus\nversion\n");
    struct Case {
        std::string tail;
        int status;
    } cases[] = {
        {"version", 0},
        {"bogus", 1},                 // "?Invalid command"
        {"version, bogus", 1},        //
        {"bogus, version", 0},        //
        {"clear x", 1},               // "?Not confirmed"
        {"clear x, quit", 1},         // QUIT keeps the outcome of the command before it
        {"version, exit", 0},         //
        {"set speed 12345", 1},       // a value the table does not hold
        {"set speed 115200", 0},      //
        {"set send padding 100", 1},  // out of range
        {"send nosuch.txt", 1},       // "?Unable to find file"
        {"take nosuch.tak", 1},       //
        {"take good.tak", 0},         //
        {"take bad.tak", 1},          // the file's last command failed
        {"take mended.tak", 0},       //
        {"take bad.tak, version", 0},
        {"", 0},  // no tail: the keyboard (here /dev/null) ends at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const CapturedRun run = runCaptured(options({c.tail}));
        EXPECT_EQ(run.status, c.status) << visible(run.out);
        EXPECT_EQ(run.err, "");
    }
}

// SEND, RECEIVE, GET and the server commands: the status says whether the transfer
// or the conversation completed. The test plays the partner on the program's line.
TEST_F(ExitStatus, TransfersThatFailOrAreInterruptedExitWithOne) {
    using partner::PacketLine;
    const std::string init = partner::buildInitData(partner::InitFields{});
    struct Case {
        const char* what;
        const char* command;
        std::function<void(PacketLine&)> partner;
        const char* finalWord;  // the State field at the end; nullptr: not shown
        int status;
    } cases[] = {
        {"a sent file arrives", "send report.txt",
         [](PacketLine& line) {
             auto result = partner::partnerReceive(line, partner::PartnerConfig{}, 20000);
             EXPECT_TRUE(result.completed) << result.error;
         },
         "Completed", 0},
        {"the partner refuses the transfer", "send report.txt",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'S');
             line.send('E', 0, "No room here");
         },
         "Failed", 1},
        {"the partner cancels the file", "send report.txt",
         [&init](PacketLine& line) {
             const std::pair<char, const char*> steps[] = {
                 {'S', nullptr}, {'F', ""}, {'D', "X"}, {'Z', ""}, {'B', ""}};
             for (int seq = 0; seq < 5; ++seq) {
                 auto p = line.receive(5000);
                 ASSERT_TRUE(p.has_value()) << "no packet " << seq;
                 EXPECT_EQ(p->type, steps[seq].first) << seq;
                 line.send('Y', seq, steps[seq].second ? steps[seq].second : init);
             }
         },
         "Interrupted", 1},
        {"the partner's file does not exist", "get nosuch.txt",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'I');
             line.send('E', 0, "Unknown packet type");
             p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'R');
             line.send('E', 0, "File not found");
         },
         "Failed", 1},
        {"the server acknowledges FINISH", "finish",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'G');
             line.send('Y', 0, "");
         },
         nullptr, 0},
        {"the server refuses FINISH", "finish",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'G');
             line.send('E', 0, "Not now");
         },
         nullptr, 1},
        {"the server answers REMOTE", "remote help",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'I');
             line.send('E', 0, "Unknown packet type");
             p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'G');
             line.send('Y', 0, "Help text");
         },
         nullptr, 0},
        {"the server refuses REMOTE", "remote help",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'I');
             line.send('E', 0, "Unknown packet type");
             p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'G');
             line.send('E', 0, "Unknown generic command");
         },
         nullptr, 1},
        {"the server logs out after BYE", "bye",
         [](PacketLine& line) {
             auto p = line.receive(5000);
             ASSERT_TRUE(p && p->type == 'G');
             line.send('Y', 0, "");
         },
         nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacketLine line;
        TempDir drive;
        drive.write("REPORT.TXT", std::string(3000, 'r'));
        // The commands run from a command file, as a script would give them; BYE ends
        // the program itself, the EXIT after the others does.
        const std::string file =
            drive.write("run.tak", "set timer on\r\nset send timeout 1\r\nset bell off\r\n" +
                                       std::string(c.command) + "\r\n");
        PtyOptions o = drovikOptions({"take " + file});
        o.cwd = drive.path();
        o.env.push_back("PATH=" + drive.path() + "/no-such-dir");
        o.env.push_back("DROVIK_DRIVES=A=" + drive.path());
        o.env.push_back("DROVIK_PORT1=" + line.devicePath());
        PtyProcess program;
        ASSERT_TRUE(program.start(o)) << program.error();
        std::thread partnerThread([&] { c.partner(line); });
        const int status = program.waitExit(30000);
        partnerThread.join();
        EXPECT_EQ(status, c.status) << visible(program.output());
        if (c.finalWord) {
            EXPECT_NE(program.output().find(e2e::stateWord(c.finalWord)), std::string::npos)
                << visible(program.output());
        }
    }
}

// The program runs `commands` from a command file, on port 1 `device` (the line when
// empty), with `drive` as drive A.
PtyOptions scriptOptions(const TempDir& drive, const std::string& commands,
                         const std::string& device) {
    const std::string file =
        drive.write("run.tak", "set timer on\r\nset send timeout 1\r\nset bell off\r\n" + commands);
    PtyOptions o = drovikOptions({"take " + file});
    o.cwd = drive.path();
    o.env.push_back("PATH=" + drive.path() + "/no-such-dir");
    o.env.push_back("DROVIK_DRIVES=A=" + drive.path());
    o.env.push_back("DROVIK_PORT1=" + device);
    return o;
}

// Sends a packet as the partner and checks the program's acknowledgment of it. The
// send-init goes again until it is answered: the program may not be reading yet.
void partnerStep(partner::PacketLine& line, char type, int seq, const std::string& data,
                 const std::string& ackData = "") {
    std::optional<partner::Packet> p;
    for (int tries = 0; !p && tries < (type == 'S' ? 10 : 1); ++tries) {
        line.send(type, seq, data);
        p = line.receive(type == 'S' ? 1000 : 5000);
    }
    ASSERT_TRUE(p.has_value()) << "no answer to " << type << seq;
    EXPECT_EQ(p->type, 'Y') << "answer to " << type << seq << ": " << p->data;
    EXPECT_EQ(p->seq, seq);
    if (type != 'S') {
        EXPECT_EQ(p->data, ackData) << "answer to " << type << seq;
    }
}

// A file cancelled on either side, or whose sender said to discard it, did not arrive:
// the transfer ends "Interrupted" and the command fails, whether SET INCOMPLETE kept
// the file or deleted it. The test plays the partner packet by packet; Ctrl-X is typed
// on the program's keyboard.
TEST_F(ExitStatus, CancelledOrDiscardedFilesExitWithOne) {
    using partner::PacketLine;
    const std::string init = partner::buildInitData(partner::InitFields{});
    // The partner sends A.TXT ("abc", then "def" after `middle` ran), its end of file
    // carrying `eof`, then the break.
    auto sendFile = [&init](PacketLine& line, PtyProcess& program, const char* key,
                            const char* ackAfterKey, const char* eof) {
        partnerStep(line, 'S', 0, init);
        partnerStep(line, 'F', 1, "A.TXT");
        partnerStep(line, 'D', 2, "abc");
        if (*key != '\0') {
            program.write(key);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        partnerStep(line, 'D', 3, "def", ackAfterKey);
        partnerStep(line, 'Z', 4, eof);
        partnerStep(line, 'B', 5, "");
    };
    struct Case {
        const char* what;
        const char* commands;
        std::function<void(PacketLine&, PtyProcess&)> partner;
        const char* finalWord;
        int status;
        const char* stored;  // A.TXT afterwards; nullptr: not there
    } cases[] = {
        {"the whole file arrives", "receive\r\n",
         [&](PacketLine& l, PtyProcess& p) { sendFile(l, p, "", "", ""); }, "Completed", 0,
         "abcdef"},
        {"the sender discards the file", "receive\r\n",
         [&](PacketLine& l, PtyProcess& p) { sendFile(l, p, "", "", "D"); }, "Interrupted", 1,
         nullptr},
        {"the sender discards the file, kept", "set incomplete keep\r\nreceive\r\n",
         [&](PacketLine& l, PtyProcess& p) { sendFile(l, p, "", "", "D"); }, "Interrupted", 1,
         "abcdef"},
        {"Ctrl-X here", "receive\r\n",
         [&](PacketLine& l, PtyProcess& p) { sendFile(l, p, "\x18", "X", "D"); }, "Interrupted", 1,
         nullptr},
        {"Ctrl-X here, kept", "set incomplete keep\r\nreceive\r\n",
         [&](PacketLine& l, PtyProcess& p) { sendFile(l, p, "\x18", "X", "D"); }, "Interrupted", 1,
         "abcdef"},
        // The partner cancels the first file of two; the second arrives whole.
        {"the receiver cancels one file of a group", "send *.txt\r\n",
         [&init](PacketLine& line, PtyProcess&) {
             bool cancelled = false;
             for (;;) {
                 auto p = line.receive(5000);
                 ASSERT_TRUE(p.has_value());
                 std::string answer;
                 if (p->type == 'S') answer = init;
                 if (p->type == 'D' && !cancelled) answer = "X";
                 if (p->type == 'D') cancelled = true;
                 line.send('Y', p->seq, answer);
                 if (p->type == 'B') break;
             }
         },
         "Interrupted", 1, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PacketLine line;
        TempDir drive;
        if (std::string(c.commands).rfind("send", 0) == 0) {
            drive.write("A.TXT", "a");
            drive.write("B.TXT", "b");
        }
        PtyProcess program;
        ASSERT_TRUE(program.start(scriptOptions(drive, c.commands, line.devicePath())))
            << program.error();
        std::thread partnerThread([&] { c.partner(line, program); });
        const int status = program.waitExit(30000);
        partnerThread.join();
        EXPECT_EQ(status, c.status) << visible(program.output());
        EXPECT_NE(program.output().find(e2e::stateWord(c.finalWord)), std::string::npos)
            << visible(program.output());
        std::ifstream stored(drive.path() + "/A.TXT", std::ios::binary);
        EXPECT_EQ(stored.good(), c.stored != nullptr);
        if (c.stored) {
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), c.stored);
        }
    }
}

// A receive onto a full disk (a real one: a tmpfs filled up, mounted in a user and
// mount namespace of the test's own) fails: the sender is told, the screen shows how
// the transfer ended, and the program exits with 1. What drive A holds afterwards is
// copied out for the test.
TEST_F(ExitStatus, ReceiveOntoAFullDiskFails) {
    if (std::system("unshare -Urm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user namespaces here";
    struct Case {
        const char* setting;
        bool kept;  // the part that arrived stays
    } cases[] = {{"discard", false}, {"keep", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        TempDir dir;
        for (const char* sub : {"full", "out"})
            ASSERT_EQ(mkdir((dir.path() + "/" + sub).c_str(), 0755), 0);
        const std::string take = dir.write(
            "run.tak", std::string("set timer on\r\nset send timeout 1\r\nset bell off\r\n") +
                           "set incomplete " + c.setting + "\r\nreceive\r\n");
        const std::string script =
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
            "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99\n"
            "head -c 1000000 /dev/zero > \"$1/FILL\" 2>/dev/null\n"
            "PATH=/no-such-dir \"$0\" \"take $3\"; status=$?\n"
            "rm \"$1/FILL\"; cp \"$1\"/* \"$2/\" 2>/dev/null\n"
            "exit $status\n";
        partner::PacketLine line;
        PtyOptions o = drovikOptions({"-Urm", "/bin/sh", "-c", script, DROVIK_BINARY,
                                      dir.path() + "/full", dir.path() + "/out", take});
        o.binary = "/usr/bin/unshare";
        o.cwd = dir.path();
        o.env.push_back("DROVIK_DRIVES=A=" + dir.path() + "/full");
        o.env.push_back("DROVIK_PORT1=" + line.devicePath());
        PtyProcess program;
        ASSERT_TRUE(program.start(o)) << program.error();
        partner::PartnerResult result;
        std::thread sender([&] {
            result = partner::partnerSend(line, {{"BIG.TXT", std::string(20000, 'b')}},
                                          partner::PartnerConfig{}, 20000);
        });
        const int status = program.waitExit(30000);
        sender.join();
        EXPECT_EQ(status, 1) << visible(program.output());
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.error, "?Unable to receive data");
        ScreenModel shown;
        shown.feed(program.output());
        auto row = [&](int r) {
            std::string text = shown.screen().rowText(r);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return text;
        };
        EXPECT_EQ(row(6), "           Receiving: Failed") << visible(program.output());
        EXPECT_EQ(row(9).substr(0, 21), "   Number of retries:");
        EXPECT_EQ(row(10), "          Last error: ?Disk full");
        EXPECT_EQ(row(24), "") << "the help line is cleared";
        std::ifstream stored(dir.path() + "/out/BIG.TXT", std::ios::binary);
        EXPECT_EQ(stored.good(), c.kept);
    }
}

// CONNECT on a connection (tcp:) that the partner ends: the command fails with the
// line's message, which says why when the host knows; the escape command C ends it as
// asked. A partner that resets the connection before sending anything stands for a
// gateway that accepted it for a host it could not reach.
TEST_F(ExitStatus, ConnectEndedByTheLineExitsWithOne) {
    enum End { kEscapeC, kClose, kReset };
    struct Case {
        const char* what;
        const char* sent;  // what the partner sends first
        End end;
        const char* message;  // after the device's name
        int status;
    } cases[] = {
        {"the user closes", "hello", kEscapeC, nullptr, 0},
        {"the partner closes", "hello", kClose, " (DROVIK_PORT1) has hung up", 1},
        {"the partner resets", "hello", kReset,
         " (DROVIK_PORT1) has hung up: Connection reset by peer", 1},
        {"reset before anything came", "", kReset,
         " (DROVIK_PORT1) could not be made: Connection reset by peer", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackListener listener;
        const std::string device = "tcp:127.0.0.1:" + std::to_string(listener.port());
        PtyOptions o = drovikOptions({"connect"});
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        o.env.push_back("DROVIK_PORT1=" + device);
        PtyProcess program;
        ASSERT_TRUE(program.start(o)) << program.error();
        const int remote = listener.accept(5000);
        ASSERT_GE(remote, 0);
        ASSERT_TRUE(program.waitFor("Help", 5000)) << visible(program.output());
        if (*c.sent != '\0') {
            sendAll(remote, c.sent);
            ASSERT_TRUE(program.waitFor(c.sent, 5000)) << visible(program.output());
        }
        switch (c.end) {
            case kEscapeC:
                program.write(
                    "\x1d"
                    "C");
                break;
            case kReset: {
                const linger abort{1, 0};
                setsockopt(remote, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                break;
            }
            case kClose:
                break;
        }
        if (c.end != kEscapeC) close(remote);
        const int status = program.waitExit(5000);
        if (c.end == kEscapeC) close(remote);
        EXPECT_EQ(status, c.status) << visible(program.output());
        const std::string& out = program.output();
        if (c.message) {
            EXPECT_NE(out.find(device + c.message), std::string::npos) << visible(out);
        }
        EXPECT_EQ(out.find("?Not confirmed"), std::string::npos) << visible(out);
    }
}

}  // namespace
