// Waiting for the line and the keyboard together.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/clock.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "machine/line_wait.h"
#include "support/fake_clock.h"
#include "support/forked_child.h"
#include "support/serial_line.h"

namespace {

class LineWaitTest : public SerialLineFixture {
  public:
    void send(const char* bytes) { partner().send(bytes); }
    void key(const char* keys) { typeKeys(keys); }
    void hangUp() { partner().hangUp(); }
};

// On the fake clock: what happens 100 ms into the wait is set for that time, and the
// time-outs pass without real time passing.
TEST_F(LineWaitTest, WakesForWhatArrivesAndTimesOutOtherwise) {
    struct Case {
        const char* what;
        std::function<void(LineWaitTest&)> meanwhile;  // run 100 ms into the wait
        bool watchKeyboard;
        int timeoutMs;
        WaitResult result;
        long long tookMs;
    };
    const Case cases[] = {
        {"silence", nullptr, true, 300, WaitResult::kTimeout, 300},
        {"a character",
         [](LineWaitTest& t) {
             t.send("c");
             EXPECT_TRUE(eventually(inputWaitsOnLine));
         },
         true, 5000, WaitResult::kLine, 100},
        {"a key", [](LineWaitTest& t) { t.key("k"); }, true, 5000, WaitResult::kKey, 100},
        {"a key not watched", [](LineWaitTest& t) { t.key("k"); }, false, 300, WaitResult::kTimeout,
         300},
        {"a hang-up",
         [](LineWaitTest& t) {
             t.hangUp();
             EXPECT_TRUE(eventually([] {
                 pollfd p{serialFd(), POLLIN, 0};
                 return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
             }));
         },
         true, 5000, WaitResult::kLineGone, 100},
        {"no limit, a character",
         [](LineWaitTest& t) {
             t.send("c");
             EXPECT_TRUE(eventually(inputWaitsOnLine));
         },
         true, -1, WaitResult::kLine, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newLine();
        serialReleaseAll();
        ASSERT_TRUE(serialOpen());
        while (pollKey() >= 0) {  // keys left by the case before
        }
        FakeClock clock;
        if (c.meanwhile) clock.at(100, [&] { c.meanwhile(*this); });
        double cpu = processCpuMs();
        WaitResult r = waitForLineOrKey(c.timeoutMs, c.watchKeyboard);
        double used = processCpuMs() - cpu;
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(clock.elapsed(), c.tookMs);
        EXPECT_LT(used, 30) << "waiting must block, not spin";
    }
}

TEST_F(LineWaitTest, SignalsAreLeftToTheProgramsThread) {
    ASSERT_TRUE(serialOpen());  // the reader runs
    struct sigaction action {
    }, before{};
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, &before);

    // Blocked here, as a program that unblocks signals only inside its waits does:
    // the signal must stay pending for this thread, not be taken by the reader.
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    kill(getpid(), SIGUSR1);
    poll(nullptr, 0, 50);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // Unblocked, it interrupts a wait.
    std::thread side([usr1] {
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        poll(nullptr, 0, 100);
        kill(getpid(), SIGUSR1);
    });
    long long start = monotonicMs();
    EXPECT_EQ(waitForLineOrKey(3000), WaitResult::kInterrupted);
    EXPECT_LT(monotonicMs() - start, 1000);
    side.join();
    sigaction(SIGUSR1, &before, nullptr);
}

TEST_F(LineWaitTest, WhatAlreadyWaitsEndsTheWaitAtOnce) {
    ASSERT_TRUE(serialOpen());
    partner().send("x");
    ASSERT_TRUE(eventually([] { return serialWaiting() == 1; }));
    EXPECT_EQ(waitForLineOrKey(5000), WaitResult::kLine);
    serialReadChar();
    typeKeys("k");
    EXPECT_EQ(waitForLineOrKey(5000), WaitResult::kKey);
}

// A request to end the program that came just before a wait (after the caller last
// looked at it) must not be slept through: nothing else may ever wake the wait. The
// request cannot be taken back, so each case runs in a child.
TEST_F(LineWaitTest, RequestToEndBeforeTheWaitEndsIt) {
    for (bool watchKeyboard : {false, true}) {
        SCOPED_TRACE(watchKeyboard ? "keyboard watched" : "line alone");
        ChildOutcome o = runForked([watchKeyboard] {
            hostTerminalInstallSignals();
            if (!serialOpen()) return 1;
            kill(getpid(), SIGTERM);  // handled here, before the wait begins
            return waitForLineOrKey(-1, watchKeyboard) == WaitResult::kInterrupted ? 0 : 2;
        });
        EXPECT_TRUE(o.exited) << "timed out " << o.timedOut << ", signal " << o.signal;
        EXPECT_EQ(o.code, 0);
    }
}

// The waiting thread reads what arrives during its wait itself; it must apply the same
// rules as the reader thread, and a program that stops reading afterwards must still
// fill the ring and hold its partner with XOFF.
TEST_F(LineWaitTest, WhatArrivesDuringAWaitKeepsTheRulesAndAStoppedReaderHoldsThePartner) {
    ASSERT_TRUE(serialOpen());
    std::thread side([this] {
        poll(nullptr, 0, 50);
        partner().send(
            std::string_view("a\0b\x13"
                             "c",
                             5));
    });
    EXPECT_EQ(waitForLineOrKey(5000), WaitResult::kLine);
    side.join();
    ASSERT_TRUE(eventually([] { return serialWaiting() == 3; }));
    std::string read;
    for (int c = serialReadChar(); c >= 0; c = serialReadChar()) read += static_cast<char>(c);
    EXPECT_EQ(read, "abc") << "the NUL dropped, the XOFF taken as flow control";
    EXPECT_TRUE(serialOutputHeld());
    partner().send("\x11");
    ASSERT_TRUE(eventually([] { return !serialOutputHeld(); }));

    // More than three quarters of the ring arrive during a wait; the program then stops
    // reading.
    std::string letters;
    for (int i = 0; i <= kXoffThreshold; ++i) letters += static_cast<char>('a' + i % 26);
    side = std::thread([&] {
        poll(nullptr, 0, 50);
        partner().send(letters);
    });
    EXPECT_EQ(waitForLineOrKey(5000), WaitResult::kLine);
    side.join();
    EXPECT_EQ(hexBytes(partner().receive(1)), "13");
    EXPECT_TRUE(eventually([] { return serialWaiting() == kXoffThreshold + 1; }));
    read.clear();
    for (int c = serialReadChar(); c >= 0; c = serialReadChar()) read += static_cast<char>(c);
    EXPECT_EQ(read, letters);
    EXPECT_EQ(hexBytes(partner().receive(1)), "11");
}

// How often the thread named `name` has been woken, as the kernel counts it: its
// context switches, voluntary (it slept and woke) and not (it was preempted); -1 when
// no thread of this process has that name.
long wakeUpsOf(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    long count = -1;
    for (const dirent* e = readdir(tasks); e != nullptr && count < 0; e = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream status(task + "/status");
        count = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos)
                count += std::stol(line.substr(line.find(':') + 1));
        }
    }
    closedir(tasks);
    return count;
}

// The reader thread wakes only for the line or for a change of the hand-off: after a
// few passes at the start of each phase it sleeps, whether the program's thread waits
// for a silent line (as server mode does) or does not read the line at all (a command
// runs while collection goes on). It used to look every 50 ms in the first case.
TEST_F(LineWaitTest, ReaderSleepsWhileTheLineIsSilent) {
    ASSERT_TRUE(serialOpen());
    ASSERT_GE(wakeUpsOf(kReaderThreadName), 0) << "the reader thread runs under its name";
    // Wake-ups of the reader thread over 500 ms, from 200 ms on, while `during` runs.
    auto passesWhile = [](const std::function<void()>& during) {
        long counted = -1;
        std::thread side([&] {
            poll(nullptr, 0, 200);
            const long before = wakeUpsOf(kReaderThreadName);
            poll(nullptr, 0, 500);
            counted = wakeUpsOf(kReaderThreadName) - before;
        });
        during();
        side.join();
        return counted;
    };
    // A wait of the program's thread for a silent line, ended by a key after 800 ms.
    const long waiting = passesWhile([this] {
        std::thread user([this] {
            poll(nullptr, 0, 800);
            key("k");
        });
        EXPECT_EQ(waitForLineOrKey(-1), WaitResult::kKey);
        user.join();
    });
    EXPECT_EQ(waiting, 0) << "the reader thread looks while the program waits";
    EXPECT_EQ(pollKey(), 'k');

    // No wait at all: the reader takes the line back and blocks until something comes.
    const long notReading = passesWhile([] { poll(nullptr, 0, 800); });
    EXPECT_EQ(notReading, 0) << "the reader thread keeps waking up";
    partner().send("y");
    ASSERT_TRUE(eventually([] { return serialWaiting() == 1; })) << "the reader took the line back";
    EXPECT_EQ(serialReadChar(), 'y');
}

// Output written before a wait reaches the host while the wait goes on, whether the
// wait is long or a run of short ones: once it is 50 ms old. On the fake clock, which
// the child runs, the host's side is looked at 60 ms into the waits.
TEST_F(LineWaitTest, OutputWrittenBeforeAWaitReachesTheHostDuringIt) {
    struct Case {
        const char* what;
        int waits;      // waits in a row, each after one character of output
        int timeoutMs;  // of each wait
    };
    const Case cases[] = {
        {"one long wait", 1, 700},
        {"a run of short waits", 250, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        ChildOptions options;
        options.stdoutFd = out[1];
        ChildOutcome o = runForked(
            [c] {
                consoleCaptureForTest(nullptr);  // to standard output, as the program writes
                FakeClock clock;
                // What the pipe to the host holds; the child has only its writing end.
                int shownAt40 = -1, shownAt60 = -1;
                clock.at(40, [&] { ioctl(STDOUT_FILENO, FIONREAD, &shownAt40); });
                clock.at(60, [&] { ioctl(STDOUT_FILENO, FIONREAD, &shownAt60); });
                for (int i = 0; i < c.waits; ++i) {
                    conOut('x');
                    if (waitForLineOrKey(c.timeoutMs, false) != WaitResult::kTimeout) return 2;
                }
                if (shownAt60 <= 0) return 3;  // only the waits may have shown it
                if (shownAt40 != 0) return 4;  // nor written it for every character
                return 0;
            },
            options);
        close(out[1]);
        close(out[0]);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.code, 0) << "2 a wait did not time out, 3 nothing shown at 60 ms, "
                                "4 shown before it was 50 ms old";
    }
}

}  // namespace
