/*
 * Checks what the program reads as keys: bytes from a pipe, keys it injects itself, host key
 * sequences turned into Heath-19 ones, and signals. The fixture points the keyboard at a pipe; a
 * test types into it, often closes the write end so that reading comes to an end, and compares the
 * keys in order. keyboardFd is tested as a descriptor to poll, so its readiness must agree with
 * what pollKey has to give. Tests with signals run in child processes and answer by exit code or
 * signal.
 */
#include "console/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/host_terminal.h"
#include "support/forked_child.h"

namespace {

/// The keyboard reading from a pipe the test writes into.
class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
        keyboardUseFd(readEnd);
        keyboardTranslateHostKeys(false);
    }
    void TearDown() override {
        keyboardTranslateHostKeys(false);
        keyboardUseFd(0);
        closeWriteEnd();
        close(readEnd);
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(writeEnd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // A pipe reports its end only when no write end is open, so this is how a test ends the
    // keyboard. The -1 makes a second call, from TearDown, harmless.
    void closeWriteEnd() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
    }
    /// Reads keys until the keyboard closes (the write end must be closed).
    std::vector<int> readAll() {
        std::vector<int> keys;
        for (int i = 0; i < 100; ++i) {
            int k = readKey();
            if (k == kKeyboardClosed) break;
            keys.push_back(k);
        }
        return keys;
    }
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        // Does not wait. A hang-up counts too, since poll reports it unasked, so a pipe with its
        // write end closed is readable.
        return poll(&p, 1, 0) > 0;
    }
    int readEnd = -1;
    int writeEnd = -1;
};

std::vector<int> bytes(const std::string& s) {
    std::vector<int> v;
    // Going through unsigned char makes 0xff the key 255; a plain char could give -1.
    for (unsigned char c : s) v.push_back(c);
    return v;
}

TEST_F(KeyboardTest, KeysComeInOrderThenTheKeyboardCloses) {
    // Control-C, Control-Z and 0xff are keys like others here; none may interrupt, stop or pass
    // for the end of input.
    type("ab\x03\x1a\xff");
    closeWriteEnd();
    EXPECT_EQ(readAll(), bytes("ab\x03\x1a\xff"));
    EXPECT_EQ(readKey(), kKeyboardClosed);
    EXPECT_EQ(pollKey(), kKeyboardClosed);
    EXPECT_FALSE(keyWaiting());
}

TEST_F(KeyboardTest, PollingNeverWaits) {
    EXPECT_EQ(pollKey(), kNoKey);
    EXPECT_FALSE(keyWaiting());
    type("k");
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(pollKey(), 'k');
    EXPECT_EQ(pollKey(), kNoKey);
}

TEST_F(KeyboardTest, InjectedKeysComeFirstInTheOrderInjected) {
    type("typed");
    closeWriteEnd();
    EXPECT_EQ(readKey(), 't');
    keyboardInject("\033Y#$", 4);
    keyboardInject("\033Y%&", 4);
    EXPECT_EQ(readKey(), 27);
    // Three bytes are added while seven injected ones still wait. They go behind those, yet ahead
    // of "yped", the rest of what was typed.
    keyboardInject("\033/K", 3);
    EXPECT_EQ(readAll(), bytes("Y#$\033Y%&\033/Kyped"));
}

TEST_F(KeyboardTest, DescriptorIsReadableExactlyWhileSomethingWaits) {
    // The pipe alone would not do: once 'b' is in the buffer or a key is injected the pipe is
    // empty, and after the write end closes it stays readable for ever. One descriptor, fetched
    // once, must follow these states.
    int fd = keyboardFd();
    EXPECT_FALSE(readable(fd)) << "nothing typed";
    type("ab");
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(pollKey(), 'a');  // 'b' now waits in the keyboard's own buffer
    EXPECT_TRUE(readable(fd)) << "a buffered key keeps the descriptor readable";
    EXPECT_EQ(pollKey(), 'b');
    EXPECT_FALSE(readable(fd));
    keyboardInject("x", 1);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(pollKey(), 'x');
    EXPECT_FALSE(readable(fd));
    closeWriteEnd();
    EXPECT_TRUE(readable(fd)) << "the end of input must be noticed";
    EXPECT_EQ(pollKey(), kKeyboardClosed);
    EXPECT_FALSE(readable(fd)) << "a closed keyboard must not wake pollers for ever";
}

TEST_F(KeyboardTest, RegularFileInputIsReadableUntilItsEnd) {
    char name[] = "/tmp/drovik-keys-XXXXXX";
    int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    ASSERT_EQ(write(file, "hi", 2), 2);
    lseek(file, 0, SEEK_SET);
    keyboardUseFd(file);
    // poll calls a regular file readable even at its end, so the keyboard's descriptor has to turn
    // unreadable by itself once the end is seen.
    int fd = keyboardFd();
    std::string got;
    for (int i = 0; i < 10 && readable(fd); ++i) {
        int k = pollKey();
        if (k >= 0) got += static_cast<char>(k);
    }
    EXPECT_EQ(got, "hi");
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(pollKey(), kKeyboardClosed);
    keyboardUseFd(readEnd);
    close(file);
}

TEST(HostKeys, TranslatesTheHostTerminalsKeySequences) {
    auto match = [](const std::string& in, int* consumed, std::string* sends) {
        const char* s = "?";
        HostKeyMatch m = translateHostKeys(reinterpret_cast<const unsigned char*>(in.data()),
                                           static_cast<int>(in.size()), consumed, &s);
        *sends = s;
        return m;
    };
    // Every key of the map, alone and with more input after it; every shorter part
    // of it is the beginning of a key.
    for (const HostKey& k : kHostKeys) {
        const std::string seq = k.sequence;
        const HostKeyMatch want = *k.sends ? HostKeyMatch::kTranslated : HostKeyMatch::kDropped;
        for (const std::string& in : {seq, seq + "xyz"}) {
            int consumed = 0;
            std::string sends;
            EXPECT_EQ(match(in, &consumed, &sends), want) << k.name << " " << in.substr(1);
            EXPECT_EQ(consumed, static_cast<int>(seq.size())) << in.substr(1);
            EXPECT_EQ(sends, k.sends) << in.substr(1);
        }
        // Starts with the bare ESC. It also demands that no key of the map is the beginning of
        // another, since that would match instead of being incomplete.
        for (size_t n = 1; n < seq.size(); ++n) {
            int consumed = 0;
            std::string sends;
            EXPECT_EQ(match(seq.substr(0, n), &consumed, &sends), HostKeyMatch::kIncomplete)
                << seq.substr(1, n - 1);
        }
    }
    // What a Heath-19 has: the cursor keys, HOME, f1..f5, the blue, red and white keys
    // and DELETE (DEL); nothing else is sent for a host key.
    std::string sent;
    for (const HostKey& k : kHostKeys)
        if (*k.sends && sent.find(k.sends) == std::string::npos) sent += k.sends;
    EXPECT_EQ(sent, "\033A\033B\033C\033D\033H\033S\033T\033U\033V\033W\033P\033Q\033R\177");
    std::set<std::string> dropped;
    for (const HostKey& k : kHostKeys)
        if (!*k.sends) dropped.insert(k.name);
    EXPECT_EQ(dropped,
              (std::set<std::string>{"End", "IC", "PPage", "NPage", "F9", "F10", "F11", "F12",
                                     "BTab", "C-Up", "C-Down", "C-Right", "C-Left"}));
    // Any other sequence a key may send is dropped whole; the rest is no key sequence.
    struct {
        std::string in;
        HostKeyMatch match;
        int consumed;
    } cases[] = {
        {"\033[1;2Ax", HostKeyMatch::kDropped, 6},   // Shift-Up
        {"\033[15;3~", HostKeyMatch::kDropped, 7},   // Alt-F5
        {"\033[200~", HostKeyMatch::kDropped, 6},    // the start of a paste
        {"\033[ @", HostKeyMatch::kDropped, 4},      // an intermediate
        {"\033Oa", HostKeyMatch::kDropped, 3},       // Ctrl-Up of some terminals
        {"\033[1;5", HostKeyMatch::kIncomplete, 0},  // the rest still to come
        {"\033[", HostKeyMatch::kIncomplete, 0},
        {"\033O", HostKeyMatch::kIncomplete, 0},
        {"\033x", HostKeyMatch::kNone, 0},
        {"\033[1\001", HostKeyMatch::kNone, 0},
        {"a", HostKeyMatch::kNone, 0},
    };
    for (const auto& c : cases) {
        int consumed = 0;
        std::string sends;
        EXPECT_EQ(match(c.in, &consumed, &sends), c.match) << c.in.substr(1);
        EXPECT_EQ(consumed, c.consumed) << c.in.substr(1);
    }
}

TEST_F(KeyboardTest, TranslationGivesHeathKeysOnlyWhileOn) {
    std::string console;
    consoleCaptureForTest(&console);
    // In order: cursor up, x, F1, Control-Up, Delete, Page Down, y and a lone ESC. The host's ESC
    // O P becomes ESC S, Delete becomes 0177, and Control-Up and Page Down give a bell each.
    const std::string typed = "\033[Ax\033OP\033[1;5A\033[3~\033[6~y\033";
    type(typed);
    closeWriteEnd();
    keyboardTranslateHostKeys(true);
    EXPECT_EQ(readAll(), bytes("\033Ax\033S\177y\033"));
    EXPECT_EQ(console, "\a\a") << "a bell for each key the Heath-19 does not have";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    keyboardUseFd(fds[0]);
    keyboardTranslateHostKeys(false);
    ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(fds[1]);
    EXPECT_EQ(readAll(), bytes(typed));
    keyboardUseFd(readEnd);
    close(fds[0]);
    consoleCaptureForTest(nullptr);
}

TEST_F(KeyboardTest, LoneEscapeStillArrivesWhileTranslating) {
    keyboardTranslateHostKeys(true);
    // The write end stays open, so a time-out and not the end of input must release the ESC, which
    // alone counts as the beginning of a key.
    type("\033");
    EXPECT_EQ(readKey(), 27);  // after a short wait for the rest of a sequence that never comes
    EXPECT_EQ(pollKey(), kNoKey);
}

TEST_F(KeyboardTest, CursorReportIsTakenOutOfTheKeys) {
    type("ab\033[5;10Rcd");
    closeWriteEnd();
    int row = -1, column = -1;
    ASSERT_TRUE(keyboardCursorReport(&row, &column, 1000));
    // The report counts from 1 and the result from 0, so 5;10 becomes 4 and 9. The keys around it,
    // ab and cd, close up in order.
    EXPECT_EQ(row, 4);
    EXPECT_EQ(column, 9);
    EXPECT_EQ(readAll(), bytes("abcd"));
}

TEST_F(KeyboardTest, CursorReportGivesUpAfterItsTimeOut) {
    type("\033[5;");
    int row, column;
    EXPECT_FALSE(keyboardCursorReport(&row, &column, 50));
    EXPECT_EQ(pollKey(), 27) << "what came stays as keys";
}

// --- Signals, in child processes: they install handlers for the whole process.

int openPipe(int* writeEnd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    *writeEnd = fds[1];
    return fds[0];
}

TEST(KeyboardSignals, InterruptArrivesAsControlC) {
    ChildOutcome o = runForked([] {
        hostTerminalInstallSignals();
        int w = -1;
        keyboardUseFd(openPipe(&w));
        // The signal is delivered before kill returns, so the key must be there for readKey and,
        // the second time, for pollKey, which does not wait.
        kill(getpid(), SIGINT);
        int first = readKey();
        kill(getpid(), SIGINT);
        int second = pollKey();
        return first == 3 && second == 3 ? 0 : 1;
    });
    EXPECT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
}

TEST(KeyboardSignals, TerminateClosesTheKeyboardAndASecondOneEndsTheProgram) {
    ChildOutcome o = runForked([] {
        hostTerminalInstallSignals();
        int w = -1;
        keyboardUseFd(openPipe(&w));
        // The request to end goes ahead of typing: readKey must give the closed keyboard although
        // this k is waiting.
        if (write(w, "k", 1) != 1) return 2;
        kill(getpid(), SIGTERM);
        if (readKey() != kKeyboardClosed) return 3;
        if (pollKey() != kKeyboardClosed) return 4;
        kill(getpid(), SIGTERM);
        return 5;  // not reached: the second SIGTERM ends the process
    });
    EXPECT_EQ(o.signal, SIGTERM) << "exit code " << o.code;
}

// A wait that polls keyboardFd() relies on it to wake for a request to end the program
// that comes after the last look, with nothing typed.
TEST(KeyboardSignals, TerminateMakesTheKeyboardDescriptorReadable) {
    ChildOutcome o = runForked([] {
        hostTerminalInstallSignals();
        int w = -1;
        keyboardUseFd(openPipe(&w));
        if (pollKey() != kNoKey) return 2;
        if (!keyboardWakesForSignals()) return 3;
        pollfd p{keyboardFd(), POLLIN, 0};
        if (poll(&p, 1, 0) != 0) return 4;
        kill(getpid(), SIGTERM);
        // The signal was handled before this poll began and so cannot interrupt it; the result 1
        // must come from the descriptor having been made readable.
        if (poll(&p, 1, 1000) != 1) return 5;
        return pollKey() == kKeyboardClosed ? 0 : 6;
    });
    EXPECT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.code, 0);
}

TEST(KeyboardSignals, WaitingForAKeyUsesNoProcessorTime) {
    int w = -1;
    int r = openPipe(&w);
    ASSERT_GE(r, 0);
    ChildOptions options;
    options.stdinFd = r;
    options.whileRunning = [w](int) {
        // A wait that spins would use most of these 0.4 seconds as processor time, well above the
        // limit of 0.1 checked below.
        usleep(400000);
        EXPECT_EQ(write(w, "z", 1), 1);
    };
    ChildOutcome o = runForked(
        [] {
            hostTerminalInstallSignals();
            return readKey() == 'z' ? 0 : 1;
        },
        options);
    close(r);
    close(w);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
    double cpu = o.usage.ru_utime.tv_sec + o.usage.ru_utime.tv_usec / 1e6 +
                 o.usage.ru_stime.tv_sec + o.usage.ru_stime.tv_usec / 1e6;
    EXPECT_LT(cpu, 0.1) << "a blocked wait must not spin";
}

}  // namespace
