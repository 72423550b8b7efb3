// ATTACH in the real program: another program on the serial line. ZMODEM with lrzsz
// both ways against rz and sz on the far end of a pseudo-terminal pair, over tcp: and
// over listen:, the files compared; a small program that answers on the line; the
// line's settings and collection afterwards; and the end of a program as RUN reports it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/pty_harness.h"
#include "support/serial_line.h"

namespace {

const std::string kPrompt = "\r\nDrovik-MS>";

bool haveLrzsz() { return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0; }

std::string randomBytes(size_t n) {
    std::mt19937 random(23);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

/// A program on the far end of the line: its standard input and output are `lineFd`
/// itself (a socket), or, with `relay`, a socket pair whose other end a thread relays to
/// and from `lineFd` (a pseudo-terminal's master, which the program must not take for
/// its own terminal). Its standard error goes to the file `errors` in `dir`.
class FarProgram {
  public:
    FarProgram(int lineFd, const std::string& dir, std::vector<std::string> argv, bool relay)
        : lineFd_(lineFd) {
        int programFd = lineFd;
        if (relay) {
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) return;
            programFd = pair_[1];
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int errors = open((dir + "/errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (chdir(dir.c_str()) != 0 || errors < 0) _exit(127);
            dup2(programFd, 0);
            dup2(programFd, 1);
            dup2(errors, 2);
            fcntl(0, F_SETFL, fcntl(0, F_GETFL) & ~O_NONBLOCK);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (relay) {
            close(pair_[1]);
            pair_[1] = -1;
            relay_ = std::thread([this] { relayLoop(); });
        }
    }
    ~FarProgram() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        if (relay_.joinable()) relay_.join();
        if (pair_[0] >= 0) close(pair_[0]);
    }
    /// Its exit status once it has ended, -1 when it has not within `timeoutMs`.
    int wait(int timeoutMs = 20000) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

  private:
    void relayLoop() {
        char buffer[4096];
        while (!stop_) {
            pollfd p[2] = {{lineFd_, POLLIN, 0}, {pair_[0], POLLIN, 0}};
            if (poll(p, 2, 20) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const ssize_t n = read(lineFd_, buffer, sizeof buffer);
                if (n > 0) sendAll(pair_[0], std::string(buffer, static_cast<size_t>(n)));
            } else if (p[0].revents) {
                usleep(5000);  // the line's other end is not open (yet, or any more)
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = read(pair_[0], buffer, sizeof buffer);
                if (n > 0) writeLine(buffer, static_cast<size_t>(n));
            }
        }
    }
    void writeLine(const char* data, size_t n) {
        while (n > 0) {
            const ssize_t w = write(lineFd_, data, n);
            if (w > 0) {
                data += w;
                n -= static_cast<size_t>(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd p{lineFd_, POLLOUT, 0};
                poll(&p, 1, 20);
            }
        }
    }

    int lineFd_;
    int pair_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::atomic<bool> stop_{false};
    std::thread relay_;
};

class Attach : public ::testing::Test {
  protected:
    PtyOptions options(const std::string& device) const {
        PtyOptions o = drovikOptions();
        o.cwd = dir_.path();
        o.env.push_back("DROVIK_DRIVES=A=" + dir_.path());
        o.env.push_back("DROVIK_PORT1=" + device);
        o.env.push_back("PATH=/usr/bin:/bin");
        return o;
    }
    void start(const std::string& device) {
        ASSERT_TRUE(p_.start(options(device))) << p_.error();
        ASSERT_TRUE(p_.waitFor(kPrompt)) << visible(p_.output());
    }
    /// Types `keys`; what the program prints up to and including the next prompt.
    std::string command(const std::string& keys, int timeoutMs = 20000) {
        p_.markEnd();
        const size_t from = p_.mark();
        p_.write(keys);
        if (!p_.waitFor(kPrompt, timeoutMs)) return "no prompt after: " + p_.sinceMark();
        return p_.output().substr(from, p_.mark() - from);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    /// Moves `data` with ZMODEM: ATTACH runs `here` while `there` runs on the far end
    /// of `lineFd` (relayed for a pseudo-terminal); then the file is compared.
    void zmodem(int lineFd, bool relay, bool send, const std::string& data) {
        const std::string name = send ? "OUT.BIN" : "IN.BIN";
        (send ? dir_ : far_).write(name, data);
        FarProgram far(lineFd, far_.path(),
                       send ? std::vector<std::string>{"rz", "-b", "-y"}
                            : std::vector<std::string>{"sz", "-b", name},
                       relay);
        const std::string shown =
            command(send ? "attach sz -b " + name + "\r" : "attach rz -b -y\r", 60000);
        EXPECT_EQ(shown.find('?'), std::string::npos) << visible(shown);
        const std::string path = (send ? far_ : dir_).path() + "/" + name;
        if (send && relay) {
            // sz ends by draining and flushing its terminal: on a pseudo-terminal the
            // flush can take back its last "OO" before the far end has read it, and rz
            // then waits out its own time-out. (A serial port's drain waits until the
            // characters have left.) The file is complete all the same.
            EXPECT_TRUE(eventually([&] { return read(path) == data; }, 10000))
                << read(far_.path() + "/errors");
        } else {
            EXPECT_EQ(far.wait(), 0) << read(far_.path() + "/errors");
        }
        const std::string arrived = read(path);
        EXPECT_EQ(arrived.size(), data.size());
        EXPECT_TRUE(arrived == data);
    }

    TempDir dir_;  // drive A of the program
    TempDir far_;  // the far end's directory
    PtyProcess p_;
};

TEST_F(Attach, ZmodemBothWaysOverAPseudoTerminal) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (tools/install-deps)";
    PtyLine line;
    fcntl(line.master(), F_SETFL, fcntl(line.master(), F_GETFL) | O_NONBLOCK);
    start(line.devicePath());
    command("set speed 115200\r");
    zmodem(line.master(), true, true, randomBytes(300000));
    zmodem(line.master(), true, false, randomBytes(100000));
    // The line is the program's own again: it answers a CONNECT-free conversation.
    EXPECT_EQ(visible(command("output after\\13\r")), visible("output after\\13\r" + kPrompt));
    EXPECT_EQ(line.receive(6), "after\r");
}

TEST_F(Attach, ZmodemOverTcpAndListen) {
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (tools/install-deps)";
    {
        LoopbackListener listener;
        start("tcp:127.0.0.1:" + std::to_string(listener.port()));
        command("output \\13\r");  // makes the connection
        const int socket = listener.accept();
        ASSERT_GE(socket, 0);
        ASSERT_EQ(receiveFor(socket, 2000, 1), "\r");
        zmodem(socket, false, true, randomBytes(200000));
        zmodem(socket, false, false, randomBytes(50000));
        p_.write("exit\r");
        EXPECT_EQ(p_.waitExit(), 0);
        close(socket);
    }
    PtyProcess listening;
    const int port = freeLoopbackPort();
    ASSERT_TRUE(listening.start(options("listen:" + std::to_string(port))));
    ASSERT_TRUE(listening.waitFor(kPrompt));
    dir_.write("L.BIN", randomBytes(80000));
    listening.write("attach sz -b L.BIN\r");
    ASSERT_TRUE(listening.waitFor("Waiting for a connection")) << visible(listening.output());
    const int socket = connectLoopback(port);
    ASSERT_GE(socket, 0);
    {
        FarProgram far(socket, far_.path(), {"rz", "-b", "-y"}, false);
        EXPECT_EQ(far.wait(), 0) << read(far_.path() + "/errors");
    }
    EXPECT_TRUE(listening.waitFor(kPrompt, 20000)) << visible(listening.output());
    EXPECT_TRUE(read(far_.path() + "/L.BIN") == read(dir_.path() + "/L.BIN"));
    close(socket);
}

// A program that answers on the line: it reads what the remote sends and writes back to
// it, while the console shows its standard error. What the ring held before stays
// there for the commands after, and what arrives after the program is collected again.
TEST_F(Attach, TheProgramHasTheLineToItselfWhileItRuns) {
    PtyLine line;
    start(line.devicePath());
    command("output \\13\r");  // collecting from now on
    EXPECT_EQ(line.receive(1), "\r");
    line.send("early");
    p_.readFor(200);
    dir_.write("answer",
               "#!/bin/sh\n"
               "echo 'answering' >&2\n"
               "head -c 5 | tr a-z A-Z\n");
    ASSERT_EQ(chmod((dir_.path() + "/answer").c_str(), 0755), 0);
    p_.markEnd();
    p_.write("attach ./answer\r");
    ASSERT_TRUE(p_.waitFor("answering")) << visible(p_.sinceMark());
    line.send("hello");
    EXPECT_EQ(line.receive(5), "HELLO");
    ASSERT_TRUE(p_.waitFor(kPrompt));
    line.send("late");
    EXPECT_EQ(visible(command("input 2 early\r")), visible("input 2 early\rearly" + kPrompt));
    EXPECT_EQ(visible(command("input 2 late\r")), visible("input 2 late\rlate" + kPrompt));
}

// The line's settings are the program's own again afterwards, whatever the program did
// with them.
TEST_F(Attach, TheLineKeepsItsSettings) {
    PtyLine line;
    start(line.devicePath());
    command("set speed 9600\r");
    command("output x\r");
    EXPECT_EQ(line.receive(1), "x");
    termios before;
    ASSERT_EQ(tcgetattr(line.master(), &before), 0);
    EXPECT_EQ(visible(command("attach stty 300 icanon echo\r")),
              visible("attach stty 300 icanon echo\r\r\n" + kPrompt));
    termios after;
    ASSERT_EQ(tcgetattr(line.master(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// How a program's end is reported, and the outcome IF sees.
TEST_F(Attach, EndsAsRunReportsThem) {
    PtyLine line;
    start(line.devicePath());
    const std::string kOk = "\r\nVICTOR/SIRIUS Drovik-MS V2.28\r\n";
    struct Case {
        std::string keys;
        std::string shown;  // after the echo of the line
        bool failed;
    } cases[] = {
        {"attach true\r", "\r\n", false},
        {"attach sh -c \"exit 3\"\r", "\r\n\r\n?Program ended with exit status 3", true},
        {"attach sh -c \"kill -9 $$\"\r", "\r\n\r\n?Program ended by signal 9", true},
        {"attach no-such-program\r", "\r\nUnable to execute program", true},
        {"attach\r", "\r\nMust specify program name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(visible(command(c.keys)), visible(c.keys + c.shown + kPrompt));
        EXPECT_EQ(visible(command("if failure version\r")),
                  visible("if failure version\r" + (c.failed ? kOk : "") + kPrompt));
    }
    EXPECT_EQ(visible(command("attach ?")),
              visible("attach ? Program to run on the line, and its arguments " + kPrompt));
}

}  // namespace
