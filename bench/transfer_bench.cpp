// Transfer benchmark: two copies of the program, each on its own terminal and its own
// line; this program relays the two lines, as a cable would, and drains both consoles.
// One copy receives, the other sends a file of random bytes. It runs twice: over
// pseudo-terminal pairs (each copy on a pair's slave) and over loopback TCP (the
// receiver listens, the sender connects, each to this program). Prints for each the
// file bytes per second, the wire bytes per file byte, the CPU seconds per megabyte of
// each side and, per packet, the CPU time (user and system) and the context switches
// of each side.
//
//   transfer-bench DROVIK_BINARY [megabytes] [block-check-type]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

struct Line {
    int master = -1;
    int slave = -1;
    std::string path;
};

Line openLine() {
    Line l;
    l.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (l.master < 0 || grantpt(l.master) || unlockpt(l.master)) {
        std::perror("pty");
        std::exit(2);
    }
    l.path = ptsname(l.master);
    l.slave = open(l.path.c_str(), O_RDWR | O_NOCTTY);  // held so the master never sees a hang-up
    termios t;
    tcgetattr(l.slave, &t);
    cfmakeraw(&t);
    tcsetattr(l.slave, TCSANOW, &t);
    fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
    return l;
}

// A loopback socket bound to a port the system picks; `port` is set.
int boundLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::perror("socket");
        std::exit(2);
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The relay's end of a connection: non-blocking and without Nagle's delay, as the
// program's own sockets are.
int relayEnd(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return relayEnd(fd);
}

struct Copy {
    pid_t pid = -1;
    int console = -1;
    std::string output;
    bool exited = false;
    int status = 0;
    rusage usage{};
};

Copy startCopy(const std::string& binary, const std::string& dir, const std::string& line,
               const std::string& commands) {
    const std::string take = dir + "/run.tak";
    std::ofstream(take) << commands;
    Copy c;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    c.pid = forkpty(&c.console, nullptr, nullptr, &ws);
    if (c.pid < 0) {
        std::perror("forkpty");
        std::exit(2);
    }
    if (c.pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // as the copy would be started from a shell
        setenv("DROVIK_PORT1", line.c_str(), 1);
        setenv("DROVIK_DRIVES", ("A=" + dir).c_str(), 1);
        setenv("DROVIK_CONSOLE", "h19", 1);
        unsetenv("DROVIK_PRINTER");
        if (chdir(dir.c_str()) != 0) _exit(127);
        const std::string arg = "take " + take;
        execl(binary.c_str(), binary.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(c.console, F_SETFL, fcntl(c.console, F_GETFL) | O_NONBLOCK);
    return c;
}

void drain(Copy& c) {
    char buf[8192];
    for (;;) {
        ssize_t n = read(c.console, buf, sizeof buf);
        if (n <= 0) return;
        c.output.append(buf, static_cast<size_t>(n));
    }
}

// Moves what `from` holds to `to`; returns the bytes moved and counts the packets
// (their start-of-packet characters, which the encoding keeps out of the data).
long long relay(int from, int to, long long* packets, bool* ended) {
    char buf[8192];
    long long moved = 0;
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN)) *ended = true;
        if (n <= 0) return moved;
        for (ssize_t i = 0; i < n; ++i) *packets += buf[i] == '\x01';
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno == EAGAIN) {
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                return moved + done;
            }
        }
        moved += n;
    }
}

void reap(Copy& c) {
    if (c.exited) return;
    int st = 0;
    if (wait4(c.pid, &st, WNOHANG, &c.usage) == c.pid) {
        c.exited = true;
        c.status = st;
    }
}

double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& u) { return secondsOf(u.ru_utime) + secondsOf(u.ru_stime); }

void printPerPacket(const char* side, const rusage& u, long long packets) {
    const double n = static_cast<double>(packets > 0 ? packets : 1);
    std::printf(
        "per packet to the receiver, %s: %.1f us CPU (user %.1f, system %.1f), "
        "%.2f waits, %.2f preemptions\n",
        side, cpuSeconds(u) * 1e6 / n, secondsOf(u.ru_utime) * 1e6 / n,
        secondsOf(u.ru_stime) * 1e6 / n, static_cast<double>(u.ru_nvcsw) / n,
        static_cast<double>(u.ru_nivcsw) / n);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the copy has shown `text`; false after ten seconds.
bool waitForText(Copy& c, const char* text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c.output.find(text) == std::string::npos) {
        pollfd p{c.console, POLLIN, 0};
        poll(&p, 1, 50);
        drain(c);
        if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
}

// One transfer of `data` from a sender copy to a receiver copy, over pseudo-terminal
// pairs or over loopback TCP, with the figures printed. False when it failed.
bool runTransfer(const std::string& binary, const std::string& root, const std::string& data,
                 const std::string& check, bool overTcp) {
    const std::string receiverDir = root + "/receiver", senderDir = root + "/sender";
    std::filesystem::remove_all(receiverDir);
    std::filesystem::create_directories(receiverDir);
    const std::string settings =
        "set timer on\rset send timeout 1\rset bell off\rset block-check-type " + check + "\r";

    // The relay's two ends: `a` towards the receiver, `b` towards the sender.
    int a = -1, b = -1;
    std::string receiverLine, senderLine;
    int listener = -1;
    Line ra, rb;
    if (overTcp) {
        int receiverPort = 0, senderPort = 0;
        close(boundLoopback(&receiverPort));  // a free port for the receiver to listen on
        listener = boundLoopback(&senderPort);
        listen(listener, 1);
        receiverLine = "listen:" + std::to_string(receiverPort);
        senderLine = "tcp:127.0.0.1:" + std::to_string(senderPort);
    } else {
        ra = openLine();
        rb = openLine();
        a = ra.master;
        b = rb.master;
        receiverLine = ra.path;
        senderLine = rb.path;
    }
    Copy receiver = startCopy(binary, receiverDir, receiverLine, settings + "receive\r");
    if (overTcp) {
        if (!waitForText(receiver, "Waiting for a connection on")) {
            std::fprintf(stderr, "the receiving copy did not listen\n");
            return false;
        }
        a = connectLoopback(std::atoi(receiverLine.c_str() + 7));
    }
    // The sender starts once the receiver waits, so that its first packet is not lost.
    if (!waitForText(receiver, "Receiving: In progress")) {
        std::fprintf(stderr, "the receiving copy did not start\n");
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    Copy sender = startCopy(binary, senderDir, senderLine, settings + "send bench.bin\r");
    if (overTcp) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            std::fprintf(stderr, "the sending copy did not connect\n");
            return false;
        }
        b = relayEnd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        close(listener);
    }

    long long toReceiver = 0, toSender = 0;
    long long packetsToReceiver = 0, packetsToSender = 0;
    bool aEnded = false, bEnded = false;
    while (!receiver.exited || !sender.exited) {
        pollfd p[4] = {{aEnded ? -1 : a, POLLIN, 0},
                       {bEnded ? -1 : b, POLLIN, 0},
                       {receiver.console, POLLIN, 0},
                       {sender.console, POLLIN, 0}};
        poll(p, 4, 50);
        if (!aEnded) toSender += relay(a, b, &packetsToSender, &aEnded);
        if (!bEnded) toReceiver += relay(b, a, &packetsToReceiver, &bEnded);
        drain(receiver);
        drain(sender);
        reap(sender);
        reap(receiver);
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10)) {
            std::fprintf(stderr, "the transfer did not end\n");
            kill(sender.pid, SIGKILL);
            kill(receiver.pid, SIGKILL);
            return false;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : {a, b, ra.slave, rb.slave})
        if (fd >= 0) close(fd);

    const size_t size = data.size();
    const bool same = readFile(receiverDir + "/BENCH.BIN") == data;
    const double mb = static_cast<double>(size) / (1024 * 1024);
    std::printf("over %s\n", overTcp ? "loopback TCP (listen: and tcp:)" : "pseudo-terminal pairs");
    std::printf("file: %.1f MB of random bytes, block check type %s, %s\n", mb, check.c_str(),
                same ? "received intact" : "RECEIVED FILE DIFFERS");
    std::printf("time: %.2f s\n", seconds);
    std::printf("file bytes per second: %.0f\n", static_cast<double>(size) / seconds);
    std::printf("wire bytes per file byte: %.3f (sender to receiver %.3f, acknowledgments %.3f)\n",
                static_cast<double>(toReceiver + toSender) / static_cast<double>(size),
                static_cast<double>(toReceiver) / static_cast<double>(size),
                static_cast<double>(toSender) / static_cast<double>(size));
    std::printf("CPU seconds per MB: sender %.4f, receiver %.4f\n", cpuSeconds(sender.usage) / mb,
                cpuSeconds(receiver.usage) / mb);
    // Each packet to the receiver is answered by one to the sender: the costs below are
    // those of one such exchange on each side.
    std::printf("packets: %lld to the receiver, %lld to the sender\n", packetsToReceiver,
                packetsToSender);
    printPerPacket("sender", sender.usage, packetsToReceiver);
    printPerPacket("receiver", receiver.usage, packetsToReceiver);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DROVIK_BINARY [megabytes] [block-check-type]\n", argv[0]);
        return 2;
    }
    const std::string binary = argv[1];
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const std::string check = argc > 3 ? argv[3] : "1";
    const size_t size = static_cast<size_t>(megabytes * 1024 * 1024);
    // A relay end whose copy has gone must not end the benchmark.
    signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/drovik-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string senderDir = root + "/sender";
    std::filesystem::create_directories(senderDir);
    std::string data(size, 0);
    std::mt19937_64 rng(2024);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t r = rng();
        std::memcpy(&data[i], &r, std::min<size_t>(8, size - i));
    }
    std::ofstream(senderDir + "/BENCH.BIN", std::ios::binary) << data;

    bool ok = runTransfer(binary, root, data, check, false);
    std::printf("\n");
    ok = runTransfer(binary, root, data, check, true) && ok;
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
