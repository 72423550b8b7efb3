// Transfer benchmark: two copies of the program, each on its own terminal and its own
// line (the slave of a pseudo-terminal pair); this program relays the two lines, as a
// cable would, and drains both consoles. One copy receives, the other sends a file of
// random bytes. Prints the file bytes per second, the wire bytes per file byte, the
// CPU seconds per megabyte of each side and, per packet, the CPU time (user and
// system) and the context switches of each side.
//
//   transfer-bench DROVIK_BINARY [megabytes] [block-check-type]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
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
long long relay(int from, int to, long long* packets) {
    char buf[8192];
    long long moved = 0;
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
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

    char pattern[] = "/tmp/drovik-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string receiverDir = root + "/receiver", senderDir = root + "/sender";
    std::filesystem::create_directories(receiverDir);
    std::filesystem::create_directories(senderDir);
    std::string data(size, 0);
    std::mt19937_64 rng(2024);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t r = rng();
        std::memcpy(&data[i], &r, std::min<size_t>(8, size - i));
    }
    std::ofstream(senderDir + "/BENCH.BIN", std::ios::binary) << data;

    Line a = openLine(), b = openLine();
    const std::string settings =
        "set timer on\rset send timeout 1\rset bell off\rset block-check-type " + check + "\r";
    Copy receiver = startCopy(binary, receiverDir, a.path, settings + "receive\r");
    // The sender starts once the receiver waits, so that its first packet is not lost.
    const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (receiver.output.find("Receiving: In progress") == std::string::npos) {
        pollfd p{receiver.console, POLLIN, 0};
        poll(&p, 1, 50);
        drain(receiver);
        if (std::chrono::steady_clock::now() > waitEnd) {
            std::fprintf(stderr, "the receiving copy did not start\n");
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    Copy sender = startCopy(binary, senderDir, b.path, settings + "send bench.bin\r");

    long long toReceiver = 0, toSender = 0;
    long long packetsToReceiver = 0, packetsToSender = 0;
    while (!receiver.exited || !sender.exited) {
        pollfd p[4] = {{a.master, POLLIN, 0},
                       {b.master, POLLIN, 0},
                       {receiver.console, POLLIN, 0},
                       {sender.console, POLLIN, 0}};
        poll(p, 4, 50);
        toSender += relay(a.master, b.master, &packetsToSender);
        toReceiver += relay(b.master, a.master, &packetsToReceiver);
        drain(receiver);
        drain(sender);
        reap(sender);
        reap(receiver);
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10)) {
            std::fprintf(stderr, "the transfer did not end\n");
            kill(sender.pid, SIGKILL);
            kill(receiver.pid, SIGKILL);
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const bool same = readFile(receiverDir + "/BENCH.BIN") == data;
    const double mb = static_cast<double>(size) / (1024 * 1024);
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
    std::filesystem::remove_all(root);
    return same ? 0 : 1;
}
