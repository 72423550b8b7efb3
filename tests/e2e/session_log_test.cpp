// The session log in the real program on a terminal: LOG and CLOSE with their
// messages, and a complete log file however the program ends. A full disk and a
// read-only directory are real ones, mounted in a namespace of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/packet_partner.h"
#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";
const std::string kClosing = "\r\n[closing log file]\r\n";

class SessionLogProgram : public ::testing::Test {
  protected:
    PtyOptions options(std::vector<std::string> args = {}) const {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        return o;
    }
    /// Types `keys` and returns what the program prints up to and including the next
    /// prompt ("" when none comes in time).
    static std::string command(PtyProcess& p, const std::string& keys) {
        p.markEnd();
        size_t from = p.mark();
        p.write(keys);
        if (!p.waitFor(kPrompt)) return "";
        return p.output().substr(from, p.mark() - from);
    }
    std::string file(const std::string& name) const {
        std::ifstream in(dir_.path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir_;
};

TEST_F(SessionLogProgram, MessagesOfLogAndClose) {
    PtyProcess p;
    ASSERT_TRUE(p.start(options())) << p.error();
    ASSERT_TRUE(p.waitFor(kPrompt));
    const struct {
        const char* keys;
        std::string printed;
    } steps[] = {
        {"close\r", "\r\n?No capture file open"},
        {"log *.log\r", "\r\n?Wildcard not allowed\r\n?Not confirmed"},
        {"log first.log\r", ""},
        {"log second.log\r", "\r\n?Capture file already open (use close command)"},
        {"close now\r", "\r\n?Not confirmed"},
        {"close\r", ""},
        {"close\r", "\r\n?No capture file open"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.keys);
        EXPECT_EQ(visible(command(p, s.keys)), visible(s.keys + s.printed + kPrompt));
    }
    p.markEnd();
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(visible(p.sinceMark()), "exit\\r");  // no log open: no message
    EXPECT_EQ(visible(file("FIRST.LOG")), visible("\x1a"));
    EXPECT_FALSE(std::ifstream(dir_.path() + "/SECOND.LOG").good());
}

TEST_F(SessionLogProgram, EveryWayOutLeavesACompleteFile) {
    struct Case {
        const char* what;
        std::vector<std::string> setUp;  // commands typed before LOG
        std::function<void(PtyProcess&)> end;
        std::string printed;  // from the ending on
        bool checkPrinted = true;
    } cases[] = {
        {"EXIT", {}, [](PtyProcess& p) { p.write("exit\r"); }, "exit\r" + kClosing},
        {"QUIT", {}, [](PtyProcess& p) { p.write("quit\r"); }, "quit\r" + kClosing},
        {"CLOSE, then EXIT",
         {},
         [](PtyProcess& p) { p.write("close\rexit\r"); },
         "close\r" + kPrompt + "exit\r"},
        {"SIGTERM", {}, [](PtyProcess& p) { kill(p.pid(), SIGTERM); }, ""},
        {"SIGHUP", {}, [](PtyProcess& p) { kill(p.pid(), SIGHUP); }, ""},
        {"Ctrl-C with debug on", {"set debug on\r"}, [](PtyProcess& p) { p.write("\x03"); }, "^C"},
        {"the terminal hangs up", {}, [](PtyProcess& p) { p.closeTerminal(); }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dir_.path() + "/S.LOG").c_str());
        PtyProcess p;
        ASSERT_TRUE(p.start(options())) << p.error();
        ASSERT_TRUE(p.waitFor(kPrompt));
        for (const std::string& keys : c.setUp) command(p, keys);
        ASSERT_EQ(visible(command(p, "log s.log\r")), visible("log s.log\r" + kPrompt));
        p.markEnd();
        c.end(p);
        EXPECT_NE(p.waitExit(), -1);
        if (c.checkPrinted) {
            EXPECT_EQ(visible(p.sinceMark()), visible(c.printed));
        }
        EXPECT_EQ(visible(file("S.LOG")), visible("\x1a"));
    }
}

// --log-timestamps and --log-append on the real program: two sessions of two runs go
// to one file, every line after the local time it began at, with one Ctrl-Z at the end.
TEST_F(SessionLogProgram, TimestampedSessionsAppendedToOneFile) {
    PtyLine line;
    for (const std::string& remote : {std::string("one\r\ntwo\r\n"), std::string("three\r\n")}) {
        SCOPED_TRACE(visible(remote));
        PtyOptions o = options({"--log-timestamps", "--log-append"});
        o.env.push_back("DROVIK_PORT1=" + line.devicePath());
        PtyProcess p;
        ASSERT_TRUE(p.start(o)) << p.error();
        ASSERT_TRUE(p.waitFor(kPrompt));
        command(p, "log s.log\r");
        p.write("connect\r");
        ASSERT_TRUE(p.waitFor("? for Help \033q\033k\033y1")) << visible(p.output());
        line.send(remote);
        ASSERT_TRUE(p.waitFor(remote)) << visible(p.sinceMark());
        p.write(
            "\x1d"
            "C");
        ASSERT_TRUE(p.waitFor(kPrompt));
        p.write("exit\r");
        EXPECT_EQ(p.waitExit(), 0);
    }
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    const std::regex expected(stamp + "one\r\n" + stamp + "two\r\n" + stamp + "three\r\n\x1a");
    EXPECT_TRUE(std::regex_match(file("S.LOG"), expected)) << visible(file("S.LOG"));
}

TEST_F(SessionLogProgram, EndOfKeyboardInputAndTheTailsExit) {
    // Keys from a pipe that ends: the program ends silently. A command tail ends with
    // the EXIT appended to it, which says that it closes the log.
    struct Case {
        const char* what;
        PtyOptions options;
        std::string ending;  // the end of what the program prints
    } cases[] = {
        {"end of input", options({"-c", "printf 'log s.log\\r' | exec \"$0\"", DROVIK_BINARY}),
         "log s.log\r" + kPrompt},
        {"command tail", options({"log s.log"}), "Type ? for help\r\n" + kClosing},
    };
    cases[0].options.binary = "/bin/sh";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dir_.path() + "/S.LOG").c_str());
        PtyProcess p;
        ASSERT_TRUE(p.start(c.options)) << p.error();
        EXPECT_EQ(p.waitExit(), 0);
        const std::string& out = p.output();
        ASSERT_GE(out.size(), c.ending.size());
        EXPECT_EQ(visible(out.substr(out.size() - c.ending.size())), visible(c.ending));
        EXPECT_EQ(out.find(kClosing), out.rfind(kClosing));  // said once at most
        EXPECT_EQ(visible(file("S.LOG")), visible("\x1a"));
    }
}

TEST_F(SessionLogProgram, ByeClosesTheLogAsExitDoes) {
    partner::PacketLine line;
    PtyOptions o = options();
    o.env.push_back("DROVIK_PORT1=" + line.devicePath());
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    ASSERT_TRUE(p.waitFor(kPrompt));
    ASSERT_EQ(visible(command(p, "log s.log\r")), visible("log s.log\r" + kPrompt));
    p.write("bye\r");
    auto request = line.receive(5000);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, 'G');
    line.send('Y', request->seq, "");
    EXPECT_EQ(p.waitExit(5000), 0);
    const std::string& out = p.output();
    ASSERT_GE(out.size(), kClosing.size());
    EXPECT_EQ(visible(out.substr(out.size() - kClosing.size())), visible(kClosing));
    EXPECT_EQ(visible(file("S.LOG")), visible("\x1a"));
}

// Runs the program with drive A on a full file system and drive B on a read-only
// one, both mounted in a user and mount namespace of its own; what it leaves on
// drive A is copied to `out` when it ends.
TEST_F(SessionLogProgram, FullDiskAndReadOnlyDirectory) {
    if (std::system("unshare -Urm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user namespaces here";
    for (const char* sub : {"full", "ro", "out"})
        ASSERT_EQ(mkdir((dir_.path() + "/" + sub).c_str(), 0755), 0);
    const std::string full = dir_.path() + "/full";
    const std::string ro = dir_.path() + "/ro";
    const std::string script =
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "mount -t tmpfs -o size=16k tmpfs \"$1\" && mount -t tmpfs -o ro tmpfs \"$2\" || exit 99\n"
        "head -c 1000000 /dev/zero > \"$1/FILL\" 2>/dev/null\n"
        "PATH=/no-such-dir \"$0\"; status=$?\n"
        "cp \"$1/S.LOG\" \"$3/\"\n"
        "exit $status\n";
    PtyOptions o =
        options({"-Urm", "/bin/sh", "-c", script, DROVIK_BINARY, full, ro, dir_.path() + "/out"});
    o.binary = "/usr/bin/unshare";
    o.env.push_back("DROVIK_DRIVES=A=" + full + ";B=" + ro);
    PtyProcess p;
    ASSERT_TRUE(p.start(o)) << p.error();
    ASSERT_TRUE(p.waitFor(kPrompt, 5000)) << visible(p.output());
    const struct {
        const char* keys;
        std::string printed;
    } steps[] = {
        {"log s.log\r", ""},  // an empty file still fits
        {"close\r",
         "\r\n?Unable to write log file S.LOG: No space left on device; logging stopped"},
        {"close\r", "\r\n?No capture file open"},
        {"log b:s.log\r", "\r\n?Unable to create log file B:S.LOG: Read-only file system"},
        {"close\r", "\r\n?No capture file open"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.keys);
        EXPECT_EQ(visible(command(p, s.keys)), visible(s.keys + s.printed + kPrompt));
    }
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);
    // The file was created and kept, with nothing in it: not even the Ctrl-Z fitted.
    EXPECT_EQ(visible(file("out/S.LOG")), "");
    EXPECT_TRUE(std::ifstream(dir_.path() + "/out/S.LOG").good());
}

}  // namespace
