// Waiting for the line and the keyboard together.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "host/clock.h"
#include "machine/console.h"
#include "machine/host_terminal.h"
#include "machine/keyboard.h"
#include "machine/line_wait.h"
#include "machine/serial_port.h"
#include "support/forked_child.h"
#include "support/serial_line.h"

namespace {

class LineWaitTest : public SerialLineFixture {
  public:
    void send(const char* bytes) { partner().send(bytes); }
    void key(const char* keys) { typeKeys(keys); }
    void hangUp() { partner().hangUp(); }
};

TEST_F(LineWaitTest, WakesForWhatArrivesAndTimesOutOtherwise) {
    struct Case {
        const char* what;
        std::function<void(LineWaitTest&)> meanwhile;  // run 100 ms into the wait
        bool watchKeyboard;
        int timeoutMs;
        WaitResult result;
        int atLeastMs;
        int atMostMs;
    };
    const Case cases[] = {
        {"silence", nullptr, true, 300, WaitResult::kTimeout, 290, 1000},
        {"a character", [](LineWaitTest& t) { t.send("c"); }, true, 5000, WaitResult::kLine, 90,
         1000},
        {"a key", [](LineWaitTest& t) { t.key("k"); }, true, 5000, WaitResult::kKey, 90, 1000},
        {"a key not watched", [](LineWaitTest& t) { t.key("k"); }, false, 300, WaitResult::kTimeout,
         290, 1000},
        {"a hang-up", [](LineWaitTest& t) { t.hangUp(); }, true, 5000, WaitResult::kLineGone, 90,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newLine();
        serialReleaseAll();
        ASSERT_TRUE(serialOpen());
        while (pollKey() >= 0) {  // keys left by the case before
        }
        std::thread side;
        if (c.meanwhile) {
            side = std::thread([&] {
                poll(nullptr, 0, 100);
                c.meanwhile(*this);
            });
        }
        double cpu = processCpuMs();
        long long start = monotonicMs();
        WaitResult r = waitForLineOrKey(c.timeoutMs, c.watchKeyboard);
        long long took = monotonicMs() - start;
        double used = processCpuMs() - cpu;
        if (side.joinable()) side.join();
        EXPECT_EQ(r, c.result);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LE(took, c.atMostMs);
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

// The times the threads of this process other than the main one gave up the processor.
long otherThreadsWaits() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    const std::string self = std::to_string(getpid());
    while (dirent* e = readdir(tasks)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    closedir(tasks);
    return total;
}

// While the program's thread reads the line, the reader thread looks now and then
// whether it still does; once the program has stopped waiting, the reader takes the
// line back and blocks until something arrives, instead of going on looking.
TEST_F(LineWaitTest, ReaderStopsLookingOnceTheProgramStopsWaiting) {
    ASSERT_TRUE(serialOpen());
    std::thread side([this] {
        poll(nullptr, 0, 50);
        partner().send("x");
    });
    EXPECT_EQ(waitForLineOrKey(5000), WaitResult::kLine);
    side.join();
    EXPECT_EQ(serialReadChar(), 'x');
    poll(nullptr, 0, 300);
    const long before = otherThreadsWaits();
    ASSERT_GE(before, 0);
    poll(nullptr, 0, 500);
    EXPECT_LE(otherThreadsWaits() - before, 1) << "the reader thread keeps waking up";
    partner().send("y");
    ASSERT_TRUE(eventually([] { return serialWaiting() == 1; })) << "the reader took the line back";
    EXPECT_EQ(serialReadChar(), 'y');
}

// Output written before a wait reaches the host while the wait goes on, whether the
// wait is long or a run of short ones; at most a few tens of milliseconds late.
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
        long long firstByteMs = -1;
        long long start = 0;
        options.whileRunning = [&](int) {
            start = monotonicMs();
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 600) == 1) firstByteMs = monotonicMs() - start;
        };
        ChildOutcome o = runForked(
            [c] {
                consoleCaptureForTest(nullptr);  // to standard output, as the program writes
                for (int i = 0; i < c.waits; ++i) {
                    conOut('x');
                    if (waitForLineOrKey(c.timeoutMs, false) != WaitResult::kTimeout) return 2;
                }
                poll(nullptr, 0, 700);  // no wait, no flush: only the waits may have shown it
                return 0;
            },
            options);
        close(out[1]);
        close(out[0]);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.code, 0);
        EXPECT_GE(firstByteMs, 0) << "nothing reached the host during the waits";
        EXPECT_LT(firstByteMs, 400);
    }
}

}  // namespace
