// A serial device as the real program meets one on Linux: the lock file that other
// serial programs respect (taken, refused to a live holder, taken over from one that
// has gone, removed on every way out), and a device that comes and goes while CONNECT
// runs with --reconnect. The device is a pseudo-terminal behind a link that the test
// removes and makes again, as the system does with a USB adapter's node.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";
// The mode line has been written: the terminal runs.
const std::string kModeLineEnd = "? for Help \033q\033k\033y1";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string lockText(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

/// Whether `done` holds within `ms` milliseconds, looking every 10.
template <typename Done>
bool within(int ms, Done done) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        usleep(10000);
    }
    return done();
}

class DeviceLine : public ::testing::Test {
  protected:
    /// The program in a directory of its own, its port 1 the link `board` there, its
    /// lock files in a directory of the test's.
    PtyOptions options(std::vector<std::string> args) const {
        PtyOptions o = drovikOptions(std::move(args));
        o.cwd = dir_.path();
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        o.env.push_back("DROVIK_PORT1=" + device());
        o.env.push_back("DROVIK_LOCK_DIR=" + locks_.path());
        return o;
    }
    std::string device() const { return dir_.path() + "/board"; }
    /// The device appears: the link to the pseudo-terminal `line`.
    void plugIn(const PtyLine& line) const {
        ASSERT_EQ(symlink(line.devicePath().c_str(), device().c_str()), 0);
    }
    /// The device goes: its node, and the line hangs up.
    void unplug(PtyLine& line) const {
        ASSERT_EQ(unlink(device().c_str()), 0);
        line.hangUp();
    }
    std::string lockFile(const PtyLine& line) const {
        const std::string& path = line.devicePath();
        return locks_.path() + "/LCK.." + path.substr(path.rfind('/') + 1);
    }
    /// Starts the program and waits for its prompt.
    void start(PtyProcess& p, std::vector<std::string> args) const {
        ASSERT_TRUE(p.start(options(std::move(args)))) << p.error();
        ASSERT_TRUE(p.waitFor(kPrompt)) << visible(p.output());
    }
    static void waitFor(PtyProcess& p, const std::string& text) {
        ASSERT_TRUE(p.waitFor(text))
            << "expected " << visible(text) << ", shown " << visible(p.sinceMark());
    }
    std::string waiting() const {
        return "\033p Waiting for " + device() + " (DROVIK_PORT1); type ^] C to return \033q";
    }

    TempDir dir_;
    TempDir locks_;
};

// The device goes away while the terminal runs and comes back as another
// pseudo-terminal: CONNECT says so, waits, opens it with the same settings and goes on;
// the keys typed meanwhile had no line to go to. Each device's lock follows it.
TEST_F(DeviceLine, ComesBackWhileConnected) {
    auto first = std::make_unique<PtyLine>();
    plugIn(*first);
    PtyProcess p;
    start(p, {"--reconnect", "-b", "9600"});
    p.write("connect\r");
    waitFor(p, kModeLineEnd);
    first->send("before");
    waitFor(p, "before");
    EXPECT_EQ(readFile(lockFile(*first)), lockText(p.pid()));

    unplug(*first);
    waitFor(p, "has hung up");
    waitFor(p, waiting());
    EXPECT_TRUE(within(2000, [&] { return !exists(lockFile(*first)); }))
        << "the device that went is let go";
    p.write("lost");

    PtyLine second;
    plugIn(second);
    waitFor(p, "[Connected again to " + device() + " (DROVIK_PORT1)]");
    EXPECT_EQ(readFile(lockFile(second)), lockText(p.pid()));
    second.send("after");
    waitFor(p, "after");
    p.write("k");
    EXPECT_EQ(second.receive(1), "k");
    EXPECT_EQ(second.receiveFor(100), "");
    termios t;
    ASSERT_EQ(tcgetattr(second.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600) << "the same settings";

    p.write(
        "\x1d"
        "C");
    waitFor(p, kPrompt);
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_FALSE(exists(lockFile(second)));
}

// The device is missing when CONNECT starts: with --reconnect it is waited for (and the
// escape character then C leaves at any moment); without, CONNECT fails as it always
// has.
TEST_F(DeviceLine, MissingAtConnect) {
    const std::string cannotOpen =
        "?Cannot open " + device() + " (DROVIK_PORT1): No such file or directory";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool arrives;      // the device appears while CONNECT waits
        std::string keys;  // typed then
        int status;
    } cases[] = {
        {"arrives", {"--reconnect", "connect"}, true, "", 0},
        {"left while waiting",
         {"--reconnect", "connect"},
         false,
         "\x1d"
         "c",
         0},
        {"help and status while waiting, then left",
         {"--reconnect", "connect"},
         false,
         "\x1d?s \x1d\x03",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyProcess p;
        ASSERT_TRUE(p.start(options(c.args))) << p.error();
        waitFor(p, cannotOpen);
        waitFor(p, waiting());
        PtyLine line;
        if (c.arrives) {
            plugIn(line);
            waitFor(p, kModeLineEnd);
            line.send("hello");
            waitFor(p, "hello");
            p.write(
                "\x1d"
                "C");
        } else {
            p.write(c.keys);
        }
        EXPECT_EQ(p.waitExit(), c.status) << visible(p.output());
        unlink(device().c_str());
    }

    // Without --reconnect: the message, and CONNECT fails.
    const CapturedRun run = runCaptured(options({"connect"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(cannotOpen), std::string::npos) << visible(run.out);
    EXPECT_EQ(run.out.find("Waiting for"), std::string::npos) << visible(run.out);
}

// Without --reconnect a device that goes ends CONNECT, as before.
TEST_F(DeviceLine, GoneWithoutReconnectEndsConnect) {
    PtyLine line;
    plugIn(line);
    PtyProcess p;
    start(p, {});
    p.write("connect\r");
    waitFor(p, kModeLineEnd);
    unplug(line);
    waitFor(p, "has hung up");
    waitFor(p, kPrompt);
    EXPECT_EQ(p.output().find("Waiting for"), std::string::npos);
    p.write("exit\r");
    EXPECT_EQ(p.waitExit(), 1) << "the line ended CONNECT, not the user";
}

// The lock file as other programs see it: what one already there makes of CONNECT,
// and what is left of it when the program ends.
TEST_F(DeviceLine, LockFileOtherProgramsRespect) {
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const long live = getpid();  // the test itself
    struct Case {
        const char* what;
        bool present;
        std::string before;
        bool connects;
    } cases[] = {
        {"none", false, "", true},
        {"stale: its process has gone", true, lockText(ended), true},
        {"live", true, lockText(live), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyLine line;
        plugIn(line);
        const std::string file = lockFile(line);
        if (c.present) locks_.write(file.substr(file.rfind('/') + 1), c.before);
        const CapturedRun run = runCaptured(options({"connect"}));
        if (c.connects) {
            // No keyboard: the terminal ends with the end of the input; the lock goes.
            EXPECT_EQ(run.out.find("?Cannot open"), std::string::npos) << visible(run.out);
            EXPECT_FALSE(exists(file));
        } else {
            EXPECT_EQ(run.status, 1);
            const std::string refused = "?Cannot open " + device() +
                                        " (DROVIK_PORT1): locked by process " +
                                        std::to_string(live) + " (" + file + ")\r\n";
            EXPECT_NE(run.out.find(refused), std::string::npos) << visible(run.out);
            EXPECT_EQ(readFile(file), c.before) << "another's lock is never touched";
        }
        unlink(device().c_str());
        unlink(file.c_str());
    }
}

// Two programs for one device: the second is refused with the first one's process,
// which holds the lock until it ends, by EXIT or by a signal.
TEST_F(DeviceLine, SecondProgramIsRefusedUntilTheFirstEnds) {
    for (int signal : {0, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        PtyLine line;
        plugIn(line);
        PtyProcess first;
        start(first, {});
        first.write("connect\r");
        waitFor(first, kModeLineEnd);
        first.write(
            "\x1d"
            "C");
        waitFor(first, kPrompt);  // the device stays open, and locked, to the end
        const std::string file = lockFile(line);
        EXPECT_EQ(readFile(file), lockText(first.pid()));

        const CapturedRun second = runCaptured(options({"connect"}));
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.out.find("locked by process " + std::to_string(first.pid())),
                  std::string::npos)
            << visible(second.out);

        if (signal == 0) {
            first.write("exit\r");
            EXPECT_EQ(first.waitExit(), 0);
        } else {
            kill(first.pid(), signal);
            EXPECT_EQ(first.waitExit(), 128 + signal);
        }
        EXPECT_FALSE(exists(file));
        unlink(device().c_str());
    }
}

}  // namespace
