// Two copies of the program over lines across the network: one listens on a loopback
// port (listen:PORT), the other connects to it (tcp:HOST:PORT); files go both ways,
// with each block check and with 8-bit prefixing, and through the server. A copy on
// an rfc2217: line talks through ser2net, which drives a pseudo-terminal in RFC 2217
// mode, to a copy on the other end of that pseudo-terminal. A partner that goes away
// in the middle of a file ends that transfer only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/transfer_e2e.h"
#include "support/loopback.h"

namespace {

using e2e::Side;

constexpr int kRunMs = 60000;

std::string tail(const std::string& s, size_t n = 800) {
    return visible(s.substr(s.size() > n ? s.size() - n : 0));
}

// The listening side starts first and waits for its partner; then the connecting side.
class NetworkPair : public ::testing::Test {
  protected:
    void SetUp() override {
        port = freeLoopbackPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        a.program.kill();
        b.program.kill();
    }
    std::string listenText() const {
        return "Waiting for a connection on 127.0.0.1:" + std::to_string(port);
    }
    // `listener` listens, `connector` connects; both must end by themselves.
    void run(Side& listener, const std::string& listenerCommands, Side& connector,
             const std::string& connectorCommands) {
        listener.device = "listen:" + std::to_string(port);
        connector.device = "tcp:127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(listener.start(listenerCommands)) << listener.program.error();
        ASSERT_TRUE(listener.program.waitFor(listenText(), 5000))
            << tail(listener.program.output());
        ASSERT_TRUE(connector.start(connectorCommands)) << connector.program.error();
        EXPECT_TRUE(e2e::waitAll({&a.program, &b.program}, kRunMs));
        EXPECT_EQ(a.program.waitExit(1000), 0) << tail(a.program.output());
        EXPECT_EQ(b.program.waitExit(1000), 0) << tail(b.program.output());
    }

    int port = 0;
    Side a, b;  // a receives or serves, b sends or asks
};

struct NetCase {
    const char* name;
    const char* checkType;
    const char* extra;  // further SET commands of both sides
    bool receiverListens;
};
void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

class NetworkPairFiles : public NetworkPair, public ::testing::WithParamInterface<NetCase> {};

TEST_P(NetworkPairFiles, FileArrivesByteForByte) {
    const NetCase& c = GetParam();
    const std::string data = e2e::randomBytes(300000, 40 + c.checkType[0]);
    b.drive.write("DATA.BIN", data);
    const std::string common =
        std::string(e2e::kFastLine) + ", set block-check-type " + c.checkType + c.extra;
    if (c.receiverListens) {
        run(a, common + ", receive", b, common + ", send data.bin");
    } else {
        run(b, common + ", send data.bin", a, common + ", receive");
    }
    ASSERT_TRUE(a.exists("DATA.BIN"));
    EXPECT_TRUE(a.read("DATA.BIN") == data)
        << "received " << a.read("DATA.BIN").size() << " of " << data.size() << " bytes";
    for (Side* s : {&a, &b}) {
        EXPECT_NE(s->program.output().find(e2e::stateWord("Completed")), std::string::npos)
            << tail(s->program.output());
    }
}

INSTANTIATE_TEST_SUITE_P(Network, NetworkPairFiles,
                         ::testing::Values(NetCase{"ReceiverListensType1", "1", "", true},
                                           NetCase{"SenderListensType2", "2", "", false},
                                           NetCase{"ReceiverListensType3", "3", "", true},
                                           // Parity in bit 7 on both sides: every byte above 127
                                           // travels 8-bit prefixed.
                                           NetCase{"EightBitPrefixingType3", "3",
                                                   ", set parity even", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(NetworkPair, GroupsGoBothWaysThroughTheServer) {
    const std::vector<std::string> up = {"UP1.BIN", "UP2.BIN"};
    for (size_t i = 0; i < up.size(); ++i)
        b.drive.write(up[i], e2e::randomBytes(20000 * i + 1, 50 + i));
    a.drive.write("SERVED1.TXT", "served file\r\n");
    const std::string common = std::string(e2e::kFastLine) + ", set block-check-type 2";
    run(a, common + ", server", b, common + ", send up*.bin, get served*.txt, finish");
    for (const std::string& f : up) EXPECT_TRUE(a.read(f) == b.read(f)) << f;
    EXPECT_TRUE(b.exists("SERVED1.TXT") && b.read("SERVED1.TXT") == "served file\r\n");
    EXPECT_EQ(e2e::count(b.program.output(), e2e::stateWord("Completed")), 2)
        << tail(b.program.output());
}

// The sender is killed in the middle of a file: the receiver reports the line once,
// that transfer ends, and its next command waits for a partner again and gets one.
TEST_F(NetworkPair, PartnerThatGoesMidFileEndsThatTransferOnly) {
    const std::string big = e2e::randomBytes(4 << 20, 60);
    const std::string small = e2e::randomBytes(5000, 61);
    b.drive.write("BIG.BIN", big);
    const std::string common = std::string(e2e::kFastLine);
    a.device = "listen:" + std::to_string(port);
    b.device = "tcp:127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(a.start(common + ", receive, receive"));
    ASSERT_TRUE(a.program.waitFor(listenText(), 5000)) << tail(a.program.output());
    ASSERT_TRUE(b.start(common + ", send big.bin"));
    // Once part of the file has arrived, the sender goes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (a.read("BIG.BIN").size() < 100000 && std::chrono::steady_clock::now() < end) {
        a.program.readFor(20);
        b.program.readFor(20);
    }
    ASSERT_GE(a.read("BIG.BIN").size(), 100000u);
    b.program.kill();

    ASSERT_TRUE(a.program.waitFor(listenText(), 10000)) << tail(a.program.output());
    const std::string firstPart = a.program.output();
    Side c;
    c.drive.write("SMALL.BIN", small);
    c.device = b.device;
    ASSERT_TRUE(c.start(common + ", send small.bin"));
    EXPECT_TRUE(e2e::waitAll({&a.program, &c.program}, kRunMs));
    EXPECT_EQ(c.program.waitExit(1000), 0) << tail(c.program.output());
    EXPECT_EQ(a.program.waitExit(1000), 0) << tail(a.program.output());

    const std::string hungUp =
        "?The line listen:" + std::to_string(port) + " (DROVIK_PORT1) has hung up";
    EXPECT_EQ(e2e::count(firstPart, hungUp), 1) << tail(firstPart);
    EXPECT_EQ(e2e::count(a.program.output(), hungUp), 1);
    EXPECT_LT(a.read("BIG.BIN").size(), big.size());
    EXPECT_TRUE(a.read("SMALL.BIN") == small);
    EXPECT_NE(a.program.output().find(e2e::stateWord("Completed")), std::string::npos);
}

// ---- Through a serial server speaking RFC 2217 ----------------------------------

// The ser2net program, found on the PATH or where Debian puts it (outside a user's
// PATH); empty when it is not installed.
std::string ser2netProgram() {
    if (std::system("command -v ser2net >/dev/null 2>&1") == 0) return "ser2net";
    if (access("/usr/sbin/ser2net", X_OK) == 0) return "/usr/sbin/ser2net";
    return "";
}

// True once something listens on 127.0.0.1:`port` (read from the kernel's table, so
// that no trial connection takes the server's one session).
bool listening(int port) {
    std::ifstream in("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    }
    return false;
}

// ser2net serving the pseudo-terminal `device` on 127.0.0.1:`port` with telnet and
// the Com Port Control option; stopped by the destructor.
class Ser2net {
  public:
    Ser2net(const std::string& device, int port, const std::string& dir) {
        const std::string config = "connection: &line#  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                   std::to_string(port) + "#  connector: serialdev," + device +
                                   ",9600n81,local";
        const std::string log = dir + "/ser2net.log", pidFile = dir + "/ser2net.pid";
        const std::string program = ser2netProgram();
        pid_ = fork();
        if (pid_ == 0) {
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execlp(program.c_str(), "ser2net", "-n", "-u", "-P", pidFile.c_str(), "-Y",
                   config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it listens; it ends at once when the port was taken meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ready_ && std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ready_ = listening(port);
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Ser2net() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

speed_t ptySpeed(int master) {
    termios t{};
    tcgetattr(master, &t);  // a pty master reads the terminal settings of its slave
    return cfgetospeed(&t);
}

struct Rfc2217Case {
    const char* name;
    const char* extra;  // further SET commands of both sides
};
void PrintTo(const Rfc2217Case& c, std::ostream* os) { *os << c.name; }

class ThroughSerialServer : public ::testing::TestWithParam<Rfc2217Case> {};

// a (rfc2217:) receives a file from b, then serves b a file; ser2net's pseudo-terminal
// and b's line are joined by a relay, as a cable joins a serial server and a computer.
TEST_P(ThroughSerialServer, FilesBothWaysAndTheSpeedReachesTheRealPort) {
    if (ser2netProgram().empty())
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net; tools/install-deps "
                        "installs it): the RFC 2217 line cannot be tried";
    Side a, b;
    partner::PtyPair serverPort;
    int port = 0;
    std::unique_ptr<Ser2net> server;
    for (int tries = 0; tries < 3 && !(server && server->ready()); ++tries) {
        port = freeLoopbackPort();
        server = std::make_unique<Ser2net>(serverPort.devicePath(), port, a.drive.path());
    }
    ASSERT_TRUE(server->ready()) << "ser2net did not listen on port " << port << ": "
                                 << a.read("ser2net.log");
    partner::LineRelay relay(serverPort.master(), b.line.master(), partner::Faults{});

    const std::string data = e2e::randomBytes(60000, 70);
    const std::string served = e2e::randomBytes(10000, 71);
    b.drive.write("DATA.BIN", data);
    a.drive.write("SERVED.BIN", served);
    a.device = "rfc2217:127.0.0.1:" + std::to_string(port);
    const std::string common = std::string(e2e::kFastLine) + GetParam().extra;
    ASSERT_TRUE(a.start(common + ", set speed 19200, receive, set speed 4800, server"));
    ASSERT_TRUE(a.program.waitFor("Receiving: In progress", 10000)) << tail(a.program.output());
    EXPECT_EQ(ptySpeed(serverPort.master()), B19200);
    ASSERT_TRUE(b.start(common + ", send data.bin, get served.bin, finish"));
    ASSERT_TRUE(a.program.waitFor("Entering server mode", 30000)) << tail(a.program.output());
    EXPECT_EQ(ptySpeed(serverPort.master()), B4800);

    EXPECT_TRUE(e2e::waitAll({&a.program, &b.program}, kRunMs));
    EXPECT_EQ(a.program.waitExit(1000), 0) << tail(a.program.output());
    EXPECT_EQ(b.program.waitExit(1000), 0) << tail(b.program.output());
    EXPECT_TRUE(a.read("DATA.BIN") == data) << a.read("DATA.BIN").size() << " bytes";
    EXPECT_TRUE(b.read("SERVED.BIN") == served) << b.read("SERVED.BIN").size() << " bytes";
    // The server did all that was asked: nothing to report about it.
    EXPECT_EQ(a.program.output().find("?" + a.device), std::string::npos)
        << tail(a.program.output());
    relay.stop();
}

INSTANTIATE_TEST_SUITE_P(Network, ThroughSerialServer,
                         ::testing::Values(Rfc2217Case{"NoParity", ""},
                                           Rfc2217Case{"EvenParity", ", set parity even"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
