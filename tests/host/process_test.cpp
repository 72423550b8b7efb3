// Starting other programs: arguments as given, the end reported, output captured by
// stream, a stop asked for by the watched descriptor, no descriptor passed on.
#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs real commands through runCapturedProcess and checks how they ended and what they wrote.
// capture() gathers one run: the output hook sorts the bytes by stream, the call returns the
// outcome, and the stop flag comes back through a pointer. A test that watches a descriptor makes
// a pipe and hands capture() its read end; as capture() blocks until the run is over, a key that
// must come during the run is written by a second thread.
struct Captured {
    std::string out, err;
    ProcessOutcome outcome;
    bool stopped = false;
};

Captured capture(const std::vector<std::string>& args, int watchFd = -1,
                 std::function<WatchAnswer()> onWatch = {}) {
    Captured c;
    CaptureHooks hooks;
    // The hook holds c by reference, so it must not outlive this call. It appends, so output that
    // comes in several pieces is joined in order.
    hooks.output = [&](bool error, const char* data, size_t n) {
        (error ? c.err : c.out).append(data, n);
    };
    hooks.watchFd = watchFd;
    hooks.onWatch = std::move(onWatch);
    // args[0] is both the program to start and its own argv[0], so args must not be empty.
    c.outcome = runCapturedProcess(args[0], args, hooks, &c.stopped);
    return c;
}

TEST(Process, ArgumentsReachTheProgramAsTheyAre) {
    // The "sh" after the script becomes $0, so the loop sees the four arguments after it. The
    // brackets make the empty one visible, as [].
    Captured c =
        capture({"/bin/sh", "-c", "for a; do echo \"[$a]\"; done", "sh", "a b", "$(id)", "", ";"});
    EXPECT_EQ(c.out, "[a b]\n[$(id)]\n[]\n[;]\n");
    EXPECT_EQ(c.outcome.kind, ProcessOutcome::Kind::kExited);
    EXPECT_EQ(c.outcome.value, 0);
}

TEST(Process, HowTheProgramEndedIsReported) {
    const struct {
        std::vector<std::string> args;
        ProcessOutcome::Kind kind;
        // What this holds depends on kind: the exit status, the signal number, or the errno of the
        // failed start.
        int value;
        const char* out;
        const char* err;
    } cases[] = {
        {{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
         ProcessOutcome::Kind::kExited,
         3,
         "out\n",
         "err\n"},
        {{"/bin/sh", "-c", "exit 4"}, ProcessOutcome::Kind::kExited, 4, "", ""},
        {{"/bin/sh", "-c", "kill -9 $$"}, ProcessOutcome::Kind::kSignalled, SIGKILL, "", ""},
        {{"/nonexistent/program"}, ProcessOutcome::Kind::kNotStarted, ENOENT, "", ""},
        {{"/etc/passwd"}, ProcessOutcome::Kind::kNotStarted, EACCES, "", ""},
        // Standard input is empty: a program that reads it ends at once.
        {{"/bin/cat"}, ProcessOutcome::Kind::kExited, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Captured got = capture(c.args);
        EXPECT_EQ(got.outcome.kind, c.kind);
        EXPECT_EQ(got.outcome.value, c.value);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
        if (*c.out || *c.err) continue;  // (on the test's own output)
        ProcessOutcome direct = runProcess(c.args[0], c.args);
        EXPECT_EQ(direct.kind, c.kind);
        EXPECT_EQ(direct.value, c.value);
    }
}

TEST(Process, DescriptorsOfThisProgramAreNotPassedOn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec
    // $$ is the shell's process ID, so the list is of the started program's descriptors. Both pipe
    // ends are still open here; if passed on, their numbers would follow 2.
    Captured c = capture({"/bin/sh", "-c", "ls /proc/$$/fd"});
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(c.out, "0\n1\n2\n");
}

TEST(Process, TheWatcherStopsTheWholeProgramGroup) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(keys[1], "k", 1), 1);
    });
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    // The shell's child would keep the output open if only the shell were stopped.
    Captured c = capture({"/bin/sh", "-c", "sleep 30; echo never"}, keys[0], [&] {
        ++calls;
        return WatchAnswer::kStopProgram;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    typist.join();
    EXPECT_TRUE(c.stopped);
    // The hook leaves the byte unread, so the descriptor stays readable; a count of 1 shows that
    // it is not asked again after the stop.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.outcome.kind, ProcessOutcome::Kind::kSignalled);
    EXPECT_EQ(c.outcome.value, SIGTERM);
    // Far below the 30 seconds that a surviving sleep would hold the output open.
    EXPECT_LT(took, std::chrono::seconds(5));
    close(keys[0]);
    close(keys[1]);
}

TEST(Process, AProgramThatIgnoresTheStopIsKilled) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    // The key comes once the shell has set its trap.
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(keys[1], "k", 1), 1);
    });
    const auto start = std::chrono::steady_clock::now();
    // An ignored signal stays ignored in child processes, so neither the shell nor its sleep ends
    // on SIGTERM.
    Captured c = capture({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"}, keys[0],
                         [] { return WatchAnswer::kStopProgram; });
    const auto took = std::chrono::steady_clock::now() - start;
    typist.join();
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.outcome.kind, ProcessOutcome::Kind::kSignalled);
    EXPECT_EQ(c.outcome.value, SIGKILL);
    // 300 ms until the key, then at least 1000 ms between the SIGTERM and the SIGKILL.
    EXPECT_GE(took, std::chrono::milliseconds(1300));
    EXPECT_LT(took, std::chrono::seconds(5));
    close(keys[0]);
    close(keys[1]);
}

TEST(Process, AWatcherThatHasSeenEnoughIsNotAskedAgain) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "k", 1), 1);  // stays readable: the watcher leaves it there
    int calls = 0;
    // The program outlives the first answer by about 0.3 seconds with the byte still unread, time
    // enough for a second call to show.
    Captured c = capture({"/bin/sh", "-c", "sleep 0.3; echo done"}, keys[0], [&] {
        ++calls;
        return WatchAnswer::kStopWatching;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(c.stopped);
    EXPECT_EQ(c.out, "done\n");
    close(keys[0]);
    close(keys[1]);
}

}  // namespace
