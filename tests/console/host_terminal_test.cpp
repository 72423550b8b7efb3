/*
 * Checks that the user's terminal gets its own settings back when the program ends, crashes or
 * pauses. A pseudo-terminal plays that terminal: its slave becomes the child's standard input, and
 * the parent reads the settings through its own descriptor on the slave, since they belong to the
 * terminal and not to a descriptor. Typically a child starts the console, sees raw mode and leaves
 * in some way; the parent then compares with the settings noted in SetUp. Where an answer or a key
 * is needed, whileRunning plays the user from the master side.
 */
#include "console/host_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen_model.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "support/forked_child.h"

namespace {

// Compares the flag words and control characters one by one, as a memcmp would also compare
// padding. On Linux the baud rate is held in c_cflag, so a changed speed counts as a difference.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Raw here means no echo, line editing, signal keys, flow control, CR to newline change or output
// processing, with 8-bit characters and reads that wait for one byte (VMIN 1, VTIME 0). A
// descriptor that is no terminal gives false as well.
bool isRaw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    return !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) &&
           !(t.c_iflag & (IXON | IXOFF | ICRNL)) && !(t.c_oflag & OPOST) &&
           (t.c_cflag & CSIZE) == CS8 && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
}

/// A pseudo-terminal standing for the user's terminal.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    void TearDown() override {
        close(master);
        close(slave);
        close(devNull);
    }
    bool restored() {
        termios now;
        return tcgetattr(slave, &now) == 0 && sameSettings(now, original);
    }
    int master = -1;
    int slave = -1;
    int devNull = -1;
    termios original{};
};

TEST_F(PtyTest, RawModeAndItsRestore) {
    ASSERT_TRUE(hostTerminalRaw(slave));
    EXPECT_TRUE(isRaw(slave));
    EXPECT_TRUE(hostTerminalIsRaw());
    hostTerminalRestore();
    EXPECT_TRUE(restored());
    hostTerminalRestore();  // a second restore changes nothing
    EXPECT_TRUE(restored());
    hostTerminalResume();
    EXPECT_TRUE(isRaw(slave));
    hostTerminalRestore();
    EXPECT_TRUE(restored());
    EXPECT_FALSE(hostTerminalRaw(devNull)) << "no terminal, no raw mode";
}

struct WayOut {
    const char* name;
    std::function<int()> leave;  // runs after consoleStart in the child
    int signal;                  // how the child must end: by this signal, or exit 0
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }

class WaysOut : public PtyTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WaysOut, TerminalIsRestored) {
    const WayOut& w = GetParam();
    ChildOptions options;
    options.stdinFd = slave;
    options.stdoutFd = devNull;
    options.env = {"DROVIK_CONSOLE=h19"};
    ChildOutcome o = runForked(
        [&] {
            // The crash cases could otherwise leave core files behind.
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            consoleStart();
            if (!isRaw(0)) return 9;
            return w.leave();
        },
        options);
    ASSERT_FALSE(o.timedOut);
    if (w.signal) {
        // A handler may restore the terminal, but the process must still die by the signal itself,
        // so that its parent sees the true cause.
        EXPECT_EQ(o.signal, w.signal) << "exit code " << o.code;
    } else {
        EXPECT_TRUE(o.exited) << "signal " << o.signal;
        EXPECT_EQ(o.code, 0);
    }
    EXPECT_TRUE(restored());
}

INSTANTIATE_TEST_SUITE_P(Console, WaysOut,
                         ::testing::Values(WayOut{"Stop",
                                                  [] {
                                                      consoleStop();
                                                      if (isRaw(0)) return 1;
                                                      consoleStop();  // twice is harmless
                                                      return 0;
                                                  },
                                                  0},
                                           WayOut{"ExitWithoutStop",
                                                  [] {
                                                      // exit runs the exit handlers and does not return;
                                                      // with no consoleStop the terminal must come back
                                                      // from there. The return after it gives the lambda
                                                      // its int result.
                                                      std::exit(0);
                                                      return 1;
                                                  },
                                                  0},
                                           WayOut{"Hangup",
                                                  [] {
                                                      // The first hangup does not kill: it closes the
                                                      // keyboard, and the program then ends in the
                                                      // ordinary way with code 0.
                                                      kill(getpid(), SIGHUP);
                                                      if (readKey() != kKeyboardClosed) return 1;
                                                      consoleStop();
                                                      return 0;
                                                  },
                                                  0},
                                           WayOut{"TerminateTwice",
                                                  [] {
                                                      // The first SIGTERM is a request and the second ends
                                                      // the process. A signal that a single-threaded
                                                      // process sends itself is delivered before kill
                                                      // returns, so the two do not merge into one.
                                                      kill(getpid(), SIGTERM);
                                                      kill(getpid(), SIGTERM);
                                                      pause();
                                                      return 1;
                                                  },
                                                  SIGTERM},
                                           WayOut{"Crash",
                                                  [] {
                                                      raise(SIGSEGV);
                                                      return 1;
                                                  },
                                                  SIGSEGV},
                                           WayOut{"Abort",
                                                  [] {
                                                      std::abort();
                                                      return 1;
                                                  },
                                                  SIGABRT},
                                           WayOut{"Quit",
                                                  [] {
                                                      // One SIGQUIT ends the process, where SIGTERM takes
                                                      // two.
                                                      kill(getpid(), SIGQUIT);
                                                      pause();
                                                      return 1;
                                                  },
                                                  SIGQUIT}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PtyTest, CrashPutsBackTheSerialLinesSettingsToo) {
    int lineMaster = -1, lineSlave = -1;
    char lineName[64];
    // A second pseudo-terminal plays the serial line. The child gets it by name through
    // DROVIK_PORT1 and opens it itself, while the parent keeps lineSlave to read the settings
    // later.
    ASSERT_EQ(openpty(&lineMaster, &lineSlave, lineName, nullptr, nullptr), 0);
    termios lineOriginal;
    ASSERT_EQ(tcgetattr(lineSlave, &lineOriginal), 0);
    ChildOptions options;
    options.stdinFd = slave;
    options.stdoutFd = devNull;
    options.env = {"DROVIK_CONSOLE=h19", std::string("DROVIK_PORT1=") + lineName};
    ChildOutcome o = runForked(
        [] {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            consoleStart();
            selectPort(1);
            LineNotes notes;
            serialSetLine(1, LineSettings{8}, notes);  // 1200 baud
            // The crash must come after the line is open, or there would be nothing to put back.
            if (!serialOpen()) return 2;
            raise(SIGSEGV);
            return 1;
        },
        options);
    EXPECT_EQ(o.signal, SIGSEGV) << "exit code " << o.code;
    termios now;
    ASSERT_EQ(tcgetattr(lineSlave, &now), 0);
    EXPECT_TRUE(sameSettings(now, lineOriginal)) << "the line was left as the program had set it";
    EXPECT_TRUE(restored());
    close(lineMaster);
    close(lineSlave);
}

TEST_F(PtyTest, ForkedChildThatExitsLeavesTheTerminalAlone) {
    ChildOptions options;
    options.stdinFd = slave;
    options.stdoutFd = devNull;
    options.env = {"DROVIK_CONSOLE=h19"};
    ChildOutcome o = runForked(
        [] {
            consoleStart();
            // The fork inherits the parent's exit handlers and its record of the raw terminal, and
            // std::exit runs those handlers. They must leave alone a terminal that another process
            // took.
            pid_t child = fork();
            if (child == 0) std::exit(0);  // as a program start that failed before exec might
            int status;
            waitpid(child, &status, 0);
            return isRaw(0) ? 0 : 1;
        },
        options);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0) << "the child's exit restored the parent's terminal";
}

TEST_F(PtyTest, SuspendGivesTheTerminalBackUntilResume) {
    ChildOptions options;
    options.stdinFd = slave;
    options.stdoutFd = devNull;
    options.env = {"DROVIK_CONSOLE=h19"};
    ChildOutcome o = runForked(
        [] {
            consoleStart();
            if (!isRaw(0)) return 1;
            // Suspend gives up raw mode but not the console: resume must bring it back without a
            // new consoleStart. The codes 1 to 3 tell which step went wrong.
            consoleSuspend();
            if (isRaw(0)) return 2;
            consoleResume();
            if (!isRaw(0)) return 3;
            consoleStop();
            return 0;
        },
        options);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(restored());
}

TEST_F(PtyTest, ResumeInAnsiModeAsksTheTerminalWhereItsCursorIs) {
    ChildOptions options;
    options.stdinFd = slave;
    options.stdoutFd = slave;
    options.env = {"DROVIK_CONSOLE=ansi"};
    // Play the terminal: answer the cursor position request.
    options.whileRunning = [this](int) {
        // Gathered over several reads, since the request may come in pieces and behind other
        // output. With nothing arriving the loop gives up after 200 waits of 10 ms, about 2
        // seconds.
        std::string seen;
        for (int i = 0; i < 200 && seen.find("\033[6n") == std::string::npos; ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) seen.append(buf, static_cast<size_t>(n));
            }
        }
        EXPECT_NE(seen.find("\033[6n"), std::string::npos);
        // The terminal counts from 1, so 12;7 is row 11, column 6 in the model.
        EXPECT_EQ(write(master, "\033[12;7R", 7), 7);
    };
    ChildOutcome o = runForked(
        [] {
            consoleStart();
            conPrint("hello\r\n");
            conFlush();
            consoleSuspend();
            consoleResume();
            const Framebuffer& s = consoleModel().screen();
            // The text sent before ended with a carriage return and line feed, at column 0, so
            // column 6 can come only from the terminal's answer. Resume must have waited for it.
            int result = s.row() == 11 && s.column() == 6 ? 0 : 1;
            consoleStop();
            return result;
        },
        options);
    EXPECT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
}

TEST_F(PtyTest, StoppedProgramLeavesTheTerminalCookedAndTakesItBackWhenContinued) {
    ChildOptions options;
    options.stdinFd = slave;
    options.stdoutFd = devNull;
    options.env = {"DROVIK_CONSOLE=h19"};
    // SIGTSTP does not stop a process in an orphaned process group, so the outcome must not depend
    // on the group the tests run in.
    options.ownProcessGroup = true;
    bool stoppedCooked = false;
    bool rawAgain = false;
    options.whileRunning = [&](int pid) {
        for (int i = 0; i < 200 && !isRaw(slave); ++i) usleep(5000);
        kill(pid, SIGTSTP);
        int status = 0;
        bool stopped = false;
        for (int i = 0; i < 400 && !stopped; ++i) {
            // WUNTRACED reports a stop as well as an end, and a stop does not use up the child's
            // exit status, which is still there for a later wait.
            if (waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status))
                stopped = true;
            else
                usleep(5000);
        }
        // Must be looked at before SIGCONT, which makes the program take the terminal back.
        stoppedCooked = stopped && restored();
        kill(pid, SIGCONT);
        for (int i = 0; i < 400 && !rawAgain; ++i) {
            rawAgain = isRaw(slave);
            if (!rawAgain) usleep(5000);
        }
        // Answers the child's readKey and so lets it end; without a key it would go on waiting.
        EXPECT_EQ(write(master, "q", 1), 1);
    };
    ChildOutcome o = runForked(
        [] {
            consoleStart();
            int k = readKey();
            consoleStop();
            return k == 'q' ? 0 : 1;
        },
        options);
    EXPECT_TRUE(stoppedCooked);
    EXPECT_TRUE(rawAgain);
    EXPECT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(restored());
}

}  // namespace
