// CONNECT sessions in the real program: its terminal on a pty (exact Heath-19 bytes),
// its line on another whose far end the test plays the remote on.
//
// The session log: the file must hold exactly what the terminal showed while logging
// (the received characters after the escape-sequence filter and the typed ones shown
// by local echo; never the banner, the mode line or what the escape commands print),
// however the session and the program end, also for 2 MB at full speed.
//
// Other programs: CONNECT after RUN, and the command interpreter run from CONNECT's
// escape command P, with the line working as before afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";
// The terminal has (re)entered: the mode line is the last thing it writes.
const std::string kModeLineEnd = "\033q\033k\033y1";
constexpr char kEscape = '\x1d';

/// One thing that happens during the session.
struct Act {
    enum Kind {
        kRemote,   ///< the remote sends `bytes`; the terminal shows `shows`
        kTyped,    ///< `bytes` typed, reaching the line
        kCommand,  ///< the escape character, then the key `bytes`
    } kind;
    std::string bytes;
    std::string shows;  // kRemote: what appears on the terminal (empty: `bytes` as sent)
    bool bell = false;  // kCommand: the command rings the bell
};
Act remote(std::string bytes, std::string shows = "") {
    return {Act::kRemote, std::move(bytes), std::move(shows)};
}
Act typed(std::string keys) { return {Act::kTyped, std::move(keys), ""}; }
Act command(char key, bool bell = false) { return {Act::kCommand, std::string(1, key), "", bell}; }

enum class Ending { kClose, kExit, kQuit, kEndOfInput, kSigterm, kLineHangsUp };

/// The program with a fresh directory and line of its own.
class Session {
  public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (keys_ >= 0) close(keys_);
    }

    PtyOptions options() const {
        PtyOptions o = drovikOptions();
        o.cwd = dir_.path();
        o.env.push_back("DROVIK_PORT1=" + line_.devicePath());
        o.env.push_back("PATH=" + dir_.path() + "/no-such-dir");
        return o;
    }
    /// Starts the program; with `keysFromFifo` its keyboard is a FIFO the test writes
    /// (and closes, for the end of the keyboard's input) instead of its terminal.
    void start(bool keysFromFifo) { start(options(), keysFromFifo); }
    void start(PtyOptions o, bool keysFromFifo = false) {
        if (keysFromFifo) {
            const std::string fifo = dir_.path() + "/keys";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            o.args = {"-c", "exec \"$0\" < \"$1\"", o.binary, fifo};
            o.binary = "/bin/sh";
            ASSERT_TRUE(p_.start(o)) << p_.error();
            // Opened without blocking, once the program's side has it open for reading
            // (a program that never starts fails the test instead of hanging it).
            for (int i = 0; i < 300 && keys_ < 0; ++i) {
                keys_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (keys_ < 0) usleep(10000);
            }
            ASSERT_GE(keys_, 0) << "the program did not open its keyboard";
            fcntl(keys_, F_SETFL, fcntl(keys_, F_GETFL) & ~O_NONBLOCK);
        } else {
            ASSERT_TRUE(p_.start(o)) << p_.error();
        }
        ASSERT_TRUE(p_.waitFor(kPrompt)) << visible(p_.output());
    }
    void type(const std::string& keys) {
        p_.markEnd();
        if (keys_ < 0) {
            p_.write(keys);
            return;
        }
        ASSERT_EQ(write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    /// Types `keys` and waits for `text` to follow.
    void typeThenWait(const std::string& keys, const std::string& text) {
        type(keys);
        ASSERT_TRUE(p_.waitFor(text)) << visible(keys) << " did not show " << visible(text)
                                      << "; it showed " << visible(p_.sinceMark());
    }
    void connect() { typeThenWait("connect\r", kModeLineEnd); }

    void act(const Act& a) {
        switch (a.kind) {
            case Act::kRemote:
                p_.markEnd();
                line_.send(a.bytes);
                ASSERT_TRUE(p_.waitFor(a.shows.empty() ? a.bytes : a.shows))
                    << "expected " << visible(a.shows) << ", shown " << visible(p_.sinceMark());
                break;
            case Act::kTyped:
                type(a.bytes);
                ASSERT_EQ(visible(line_.receive(a.bytes.size())), visible(a.bytes));
                break;
            case Act::kCommand: {
                const char key = a.bytes[0];
                const size_t from = p_.output().size();
                if (key == '?') {
                    typeThenWait(std::string(1, kEscape) + "?", "Command>");
                    typeThenWait(" ", kModeLineEnd);
                } else if (key == 'S') {
                    typeThenWait(std::string(1, kEscape) + "S", "Type space to continue");
                    typeThenWait(" ", kModeLineEnd);
                } else if (key == 'C') {  // closed, and connected again
                    typeThenWait(std::string(1, kEscape) + "C", kPrompt);
                    connect();
                } else {
                    typeThenWait(std::string(1, kEscape) + key, kModeLineEnd);
                }
                const std::string printed = p_.output().substr(from, p_.mark() - from);
                EXPECT_EQ(printed.find('\a') != std::string::npos, a.bell)
                    << "escape command " << visible(a.bytes) << " printed " << visible(printed);
                if (key == kEscape || key == '0') {  // sent to the line
                    EXPECT_EQ(visible(line_.receive(1)),
                              visible(std::string(1, key == '0' ? '\0' : key)));
                }
                break;
            }
        }
    }

    /// Ends the session and the program; the log is then complete.
    void end(Ending how) {
        auto leaveTerminal = [&] { typeThenWait(std::string(1, kEscape) + "C", kPrompt); };
        switch (how) {
            case Ending::kClose:
                leaveTerminal();
                typeThenWait("close\r", kPrompt);
                type("exit\r");
                break;
            case Ending::kExit:
                leaveTerminal();
                typeThenWait("exit\r", "\r\n[closing log file]\r\n");
                break;
            case Ending::kQuit:
                leaveTerminal();
                typeThenWait("quit\r", "\r\n[closing log file]\r\n");
                break;
            case Ending::kEndOfInput:
                ASSERT_GE(keys_, 0);
                close(keys_);
                keys_ = -1;
                break;
            case Ending::kSigterm:
                kill(p_.pid(), SIGTERM);
                break;
            case Ending::kLineHangsUp:
                line_.hangUp();
                ASSERT_TRUE(p_.waitFor(kPrompt)) << visible(p_.sinceMark());
                type("exit\r");
                break;
        }
        EXPECT_NE(p_.waitExit(), -1) << visible(p_.sinceMark());
    }

    std::string file(const std::string& name) const {
        std::ifstream in(dir_.path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    PtyLine& line() { return line_; }
    PtyProcess& program() { return p_; }

  private:
    TempDir dir_;
    PtyLine line_;
    PtyProcess p_;
    int keys_ = -1;
};

TEST(ConnectLog, LogHoldsExactlyWhatTheTerminalShowedWhileLogging) {
    struct Case {
        const char* what;
        std::vector<std::string> setUp;  // commands before LOG and CONNECT
        std::vector<Act> session;
        Ending ending;
        std::string logged;  // the file, without its final Ctrl-Z
    } cases[] = {
        {"received text through the filter",
         {},
         {remote("hello\r\n\033[2J\033[1;5Hcleared \033Hhome\xe9\xc1\033[0m\033[;m end",
                 "cleared \033HhomeiA end")},
         Ending::kExit,
         "hello\r\ncleared \033HhomeiA end"},
        {"local echo, and the escape character sent",
         {"set local-echo on"},
         {typed("typed "), remote("answer"), typed("\r"), command(kEscape), typed("x")},
         Ending::kQuit,
         "typed answer\rx"},
        {"Q suspends, R resumes; a second Q or R changes nothing",
         {},
         {remote("one "), command('Q'), remote("two "), command('q', true), command('R'),
          remote("three "), command('r', true), remote("four")},
         Ending::kClose,
         "one three four"},
        {"sequences that span Q and R",
         {},
         {// ESC [ 1 begun while logging, ended while not
          remote("a\033[1", "a"), command('Q'), remote("2Hb", "b"), command('R'), remote("c"),
          // a held ESC shown after Q
          remote("d\033", "d"), command('Q'), remote("He", "\033He"), command('R'), remote("f"),
          // and one shown after R
          remote("g"), command('Q'), remote("h\033", "h"), command('R'), remote("Hi", "\033Hi")},
         Ending::kEndOfInput,
         "acdfg\033Hi"},
        {"what the escape commands print",
         {},
         {remote("before "), command('?'), command('S'), command('0'), command(' '),
          command('x', true), command('R', true), remote("after")},
         Ending::kSigterm,
         "before after"},
        {"a later CONNECT logs again; the line hangs up",
         {},
         {remote("first "), command('Q'), remote("unlogged "), command('C'), remote("second")},
         Ending::kLineHangsUp,
         "first second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.start(c.ending == Ending::kEndOfInput);
        for (const std::string& line : c.setUp) s.typeThenWait(line + "\r", kPrompt);
        s.typeThenWait("log s.log\r", kPrompt);
        s.connect();
        for (const Act& a : c.session) {
            s.act(a);
            if (::testing::Test::HasFailure()) return;
        }
        s.end(c.ending);
        EXPECT_EQ(visible(s.file("S.LOG")), visible(c.logged + "\x1a"));
    }
}

/// What the terminal shows of `received`: bit 7 removed, every ESC [ sequence (ESC,
/// '[', any bytes up to a final one of 40h..7Eh) taken out but for the control
/// characters within it, the rest as it came.
std::string shownOf(const std::string& received) {
    std::string shown;
    enum { kText, kAfterEscape, kControlSequence } state = kText;
    for (char raw : received) {
        const unsigned char c = static_cast<unsigned char>(raw & 0x7F);
        if (state == kText) {
            if (c == 27)
                state = kAfterEscape;
            else
                shown += static_cast<char>(c);
        } else if (state == kAfterEscape) {
            if (c == '[') {
                state = kControlSequence;
            } else {
                shown += '\033';
                shown += static_cast<char>(c);
                state = kText;
            }
        } else if (c == 27) {
            state = kAfterEscape;
        } else if (c >= 0x40 && c <= 0x7E) {
            state = kText;  // the final byte ends the sequence
        } else if (c < 0x20) {
            shown += static_cast<char>(c);  // a control character acts within it
            if (c == 0x18 || c == 0x1A) state = kText;
        }
    }
    return shown;
}

/// Text mixed with ESC [ sequences, Heath-19 sequences and runs of any byte but the
/// ones the line itself takes (NUL, XON, XOFF), as a busy remote might send.
std::string remoteStream(size_t size) {
    std::mt19937 rng(1984);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string s;
    while (s.size() < size) {
        const int kind = pick(100);
        if (kind < 70) {
            for (int i = 10 + pick(70); i > 0; --i) s += static_cast<char>(32 + pick(95));
            s += "\r\n";
        } else if (kind < 80) {
            s += "\033[";
            for (int i = pick(6); i > 0; --i) s += "0123456789;"[pick(11)];
            s += "ABCDHJKmhlr"[pick(11)];
        } else if (kind < 90) {
            s += "\033";
            s += "ABCDHIEKJLMNpqFGvw"[pick(18)];
        } else {
            for (int i = 1 + pick(20); i > 0; --i) {
                char c;
                do {
                    c = static_cast<char>(1 + pick(255));
                } while (c == '\x11' || c == '\x13');
                s += c;
            }
        }
    }
    return s;
}

/// The remote: writes `data` into the line as fast as the pseudo-terminal takes it,
/// stopping while the program holds it with XOFF. Returns how often it was held.
int sendHonouringXoff(int master, const std::string& data) {
    size_t done = 0;
    bool held = false;
    int holds = 0;
    while (done < data.size()) {
        char in[256];
        ssize_t n;
        while ((n = read(master, in, sizeof in)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (in[i] == '\x13' && !held) ++holds;
                if (in[i] == '\x13') held = true;
                if (in[i] == '\x11') held = false;
            }
        }
        pollfd p{master, static_cast<short>(held ? POLLIN : POLLIN | POLLOUT), 0};
        if (poll(&p, 1, 10000) <= 0) return -1;  // held for good: the test fails
        if (held || !(p.revents & POLLOUT)) continue;
        ssize_t w = write(master, data.data() + done, std::min<size_t>(4096, data.size() - done));
        if (w > 0) done += static_cast<size_t>(w);
    }
    return holds;
}

/// A session of 2 MB with the log open, the remote writing as fast as the line takes
/// it. The program's output is read as it comes or, with `stallMs`, also left unread
/// that long every 100 ms or so, as a slow terminal would: the program then holds the
/// remote with XOFF.
void fullSpeedSession(int stallMs) {
    const std::string marker = "\r\nEND-OF-THE-STREAM";
    const std::string stream = remoteStream(2 * 1024 * 1024) + marker;
    const std::string shown = shownOf(stream);
    Session s;
    s.start(false);
    s.typeThenWait("log s.log\r", kPrompt);
    s.connect();
    PtyProcess& p = s.program();
    int holds = 0;
    std::thread remote([&] { holds = sendHonouringXoff(s.line().master(), stream); });
    // The marker is looked for only in what is new. A slow terminal stalls from the
    // start, so that the stream cannot have passed before the first stall.
    size_t from = p.output().size();
    bool seen = false;
    for (int i = 0; i < 6000 && !seen; ++i) {
        if (stallMs > 0 && i % 10 == 0) usleep(static_cast<useconds_t>(stallMs) * 1000);
        p.readFor(10);
        seen = p.output().find("END-OF-THE-STREAM", from) != std::string::npos;
        from = p.output().size() > marker.size() ? p.output().size() - marker.size() : 0;
    }
    remote.join();
    ASSERT_TRUE(seen) << "the terminal did not show the whole stream";
    ASSERT_GE(holds, 0) << "the remote was held for good";
    if (stallMs > 0) {
        EXPECT_GT(holds, 0) << "the program never held the remote";
    }
    s.typeThenWait(std::string(1, kEscape) + "C", kPrompt);
    s.typeThenWait("exit\r", "\r\n[closing log file]\r\n");
    EXPECT_EQ(p.waitExit(), 0);
    const std::string log = s.file("S.LOG");
    size_t same = 0;
    while (same < shown.size() && same < log.size() && log[same] == shown[same]) ++same;
    EXPECT_EQ(same, shown.size()) << "the log differs from what was shown from byte " << same
                                  << ": " << visible(log.substr(same, 40)) << " instead of "
                                  << visible(shown.substr(same, 40));
    EXPECT_EQ(log.size(), shown.size() + 1);
    EXPECT_EQ(log.back(), '\x1a');
}

TEST(ConnectLog, EveryByteOfAFullSpeedSessionIsLogged) { fullSpeedSession(0); }

// While the program's thread is held by the console, the reader thread reads the line;
// what the kernel buffered before the remote saw XOFF must wait there, not overflow
// the ring.
TEST(ConnectLog, EveryByteIsLoggedWhileTheUsersTerminalIsSlow) { fullSpeedSession(200); }

/// The program with /bin/sh as the command interpreter (its prompt "pushed$ ") and the
/// system's programs on its PATH, on a terminal in the modes a new one has, as a
/// user's shell leaves it for the programs it runs.
PtyOptions withPrograms(const Session& s) {
    PtyOptions o = s.options();
    o.raw = false;
    o.env.push_back("PATH=/usr/bin:/bin");
    o.env.push_back("COMSPEC=/bin/sh");
    o.env.push_back("PS1=pushed$ ");
    return o;
}

const std::string kClose = std::string(1, kEscape) + "C";

TEST(ConnectAfterOtherPrograms, ConnectRightAfterRun) {
    Session s;
    s.start(withPrograms(s));
    // (What the programs print differs from what is typed, so the waits see them run.)
    const struct {
        std::string run;
        std::string printed;
    } programs[] = {
        {"run sh -c \"echo ran-$((1+1))\"\r", "ran-2\r\n" + kPrompt},
        {"run sh -c \"exit $((1+2))\"\r", "?Program ended with exit status 3" + kPrompt},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.run);
        s.typeThenWait(program.run, program.printed);
        s.connect();
        s.act(remote("from the remote"));
        s.act(typed("typed keys"));
        s.act(remote("\r\nand back"));
        s.typeThenWait(kClose, kPrompt);
        if (::testing::Test::HasFailure()) return;
    }
    s.type("exit\r");
    EXPECT_EQ(s.program().waitExit(), 0);
}

TEST(ConnectAfterOtherPrograms, PushFromTheTerminalAndBack) {
    Session s;
    s.start(withPrograms(s));
    PtyProcess& p = s.program();
    s.typeThenWait("log s.log\r", kPrompt);
    s.connect();
    s.act(remote("before the push, "));
    s.typeThenWait(std::string(1, kEscape) + "P", "pushed$ ");
    // The shell does not hold the line open: only the program does.
    size_t from = p.output().size();
    s.typeThenWait("ls -l /proc/$$/fd; echo listed-$((1))\r", "listed-1\r\npushed$ ");
    EXPECT_EQ(p.output().find(s.line().devicePath() + "\r\n", from), std::string::npos)
        << visible(p.output().substr(from));
    // The line keeps collecting while the shell runs.
    s.line().send("while it ran, ");
    s.typeThenWait("exit\r", "Type space to continue");
    // The terminal comes back with its screen, then shows what arrived meanwhile.
    from = p.output().size();
    s.typeThenWait(" ", kModeLineEnd);
    EXPECT_NE(p.output().find("before the push,", from), std::string::npos)
        << visible(p.output().substr(from));
    ASSERT_TRUE(p.waitFor("while it ran, ")) << visible(p.sinceMark());
    s.act(typed("k"));
    s.act(remote("after"));
    s.typeThenWait(kClose, kPrompt);
    s.typeThenWait("exit\r", "\r\n[closing log file]\r\n");
    EXPECT_EQ(p.waitExit(), 0);
    // The shell's output was not the terminal's: it is not in the log.
    EXPECT_EQ(visible(s.file("S.LOG")), visible("before the push, while it ran, after\x1a"));
}

}  // namespace
