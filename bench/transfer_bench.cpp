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
//   transfer-bench DROVIK_BINARY --compare [megabytes]
//     The plain exchange, the extended one (a window of 31, packets of 9024, the CRC)
//     and sz/rz (lrzsz) side by side, over the unpaced relay and over a relay paced
//     like a serial line at 9600 and 115200 bit/s (ten bits a character, a 16-byte
//     FIFO), with random bytes and with text: file bytes per second, the ratio to
//     sz/rz, the CPU seconds per MB of each side and the peak resident memory. Each
//     transfer is timed from the sender's start to its own exit.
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
#include <deque>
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

// One direction of the relay. What the far side's line would not take yet waits here:
// the relay never blocks on a full line, so it goes on draining both consoles (a copy
// held writing its screen stops reading its line).
struct Direction {
    char pending[8192];
    int pendingLength = 0;
    bool ended = false;  // the near side has gone
    long long packets = 0;
};

// Writes what waits for `to`; true when nothing waits any more.
bool flushPending(int to, Direction& d) {
    int done = 0;
    while (done < d.pendingLength) {
        const ssize_t w = write(to, d.pending + done, static_cast<size_t>(d.pendingLength - done));
        if (w <= 0) break;
        done += static_cast<int>(w);
    }
    std::memmove(d.pending, d.pending + done, static_cast<size_t>(d.pendingLength - done));
    d.pendingLength -= done;
    return d.pendingLength == 0;
}

// Moves what `from` holds to `to` as far as `to` takes it; returns the bytes read and
// counts the packets (their start-of-packet characters, which the encoding keeps out
// of the data).
long long relay(int from, int to, Direction& d) {
    long long moved = 0;
    while (!d.ended && flushPending(to, d)) {
        const ssize_t n = read(from, d.pending, sizeof d.pending);
        if (n == 0 || (n < 0 && errno != EAGAIN)) d.ended = true;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) d.packets += d.pending[i] == '\x01';
        d.pendingLength = static_cast<int>(n);
        moved += n;
    }
    return moved;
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
    Direction fromReceiver, fromSender;
    while (!receiver.exited || !sender.exited) {
        // A line with characters waiting for it is watched for room.
        const short aEvents = static_cast<short>(POLLIN | (fromSender.pendingLength ? POLLOUT : 0));
        const short bEvents =
            static_cast<short>(POLLIN | (fromReceiver.pendingLength ? POLLOUT : 0));
        pollfd p[4] = {{fromReceiver.ended ? -1 : a, aEvents, 0},
                       {fromSender.ended ? -1 : b, bEvents, 0},
                       {receiver.console, POLLIN, 0},
                       {sender.console, POLLIN, 0}};
        poll(p, 4, 50);
        toSender += relay(a, b, fromReceiver);
        toReceiver += relay(b, a, fromSender);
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
    std::printf("packets: %lld to the receiver, %lld to the sender\n", fromSender.packets,
                fromReceiver.packets);
    printPerPacket("sender", sender.usage, fromSender.packets);
    printPerPacket("receiver", receiver.usage, fromSender.packets);
    return same;
}

// ---- The comparison -------------------------------------------------------------

// A relay paced like a serial line: each direction moves at most `rate` / 10
// characters a second and holds at most a FIFO's worth, so that a sender held by the
// line is held in its own write, as by a real transmitter.
class Pacer {
  public:
    explicit Pacer(int bitsPerSecond) : perMs_(bitsPerSecond / 10.0 / 1000.0) {}
    // Moves what may move now from `from` to `to`; returns the bytes delivered.
    long long step(int from, int to, double nowMs) {
        if (perMs_ <= 0) {
            return relay(from, to, unpaced_);
        }
        char buf[64];
        const int room = kFifo - static_cast<int>(queue_.size());
        if (room > 0) {
            ssize_t n = read(from, buf, static_cast<size_t>(room));
            for (ssize_t i = 0; i < n; ++i) queue_.push_back(buf[i]);
        }
        if (last_ < 0) last_ = nowMs;
        credit_ = std::min(credit_ + (nowMs - last_) * perMs_, static_cast<double>(kFifo));
        last_ = nowMs;
        // What the line has carried since the last step arrives in one piece, as a
        // UART's FIFO hands it over.
        char out[kFifo];
        int n = 0;
        while (credit_ >= 1 && !queue_.empty() && n < kFifo) {
            out[n++] = queue_.front();
            queue_.pop_front();
            credit_ -= 1;
        }
        for (int done = 0; done < n;) {
            const ssize_t w = write(to, out + done, static_cast<size_t>(n - done));
            if (w > 0) {
                done += static_cast<int>(w);
            } else {
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
        return n;
    }
    bool paced() const { return perMs_ > 0; }
    // What to watch the destination for: room, while characters wait for it.
    short destinationEvents() const {
        return static_cast<short>(POLLIN | (unpaced_.pendingLength > 0 ? POLLOUT : 0));
    }

  private:
    static constexpr int kFifo = 16;
    double perMs_;
    double credit_ = 0;
    double last_ = -1;
    std::deque<char> queue_;
    Direction unpaced_;
};

struct Measure {
    bool ok = false;
    double seconds = 0;
    rusage sender{}, receiver{};
};

struct Side {
    pid_t pid = -1;
    int console = -1;  // -1 for sz/rz, which have none
    bool exited = false;
    int status = 0;
    rusage usage{};
};

void reapSide(Side& s) {
    if (s.exited || s.pid < 0) return;
    int st = 0;
    if (wait4(s.pid, &st, WNOHANG, &s.usage) == s.pid) {
        s.exited = true;
        s.status = st;
    }
}

// The console is read so that the copy never waits on it; its text is not kept.
void drainSide(Side& s) {
    if (s.console < 0) return;
    char buf[8192];
    while (read(s.console, buf, sizeof buf) > 0) {
    }
}

// sz or rz with the line as its standard input and output, in `dir`.
Side startLrzsz(const std::string& dir, const std::string& linePath,
                const std::vector<std::string>& args) {
    Side s;
    s.pid = fork();
    if (s.pid == 0) {
        const int fd = open(linePath.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return s;
}

Side fromCopy(const Copy& c) {
    Side s;
    s.pid = c.pid;
    s.console = c.console;
    return s;
}

double nowMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

enum class Method { kPlain, kExtended, kLrzsz };

// One transfer of `data` as BENCH.BIN over a fresh pair of lines.
// The file is read from `dataPath` by the copies and compared afterwards: the
// benchmark holds no copy of it while they run, so that the peak memory a child
// reports is its own and not a forked image of the benchmark.
Measure runOnce(const std::string& binary, Method method, int bitsPerSecond,
                const std::string& dataPath) {
    char pattern[] = "/tmp/drovik-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string receiverDir = root + "/receiver", senderDir = root + "/sender";
    std::filesystem::create_directories(receiverDir);
    std::filesystem::create_directories(senderDir);
    std::filesystem::copy_file(dataPath, senderDir + "/BENCH.BIN");
    Line a = openLine(), b = openLine();
    Side receiver, sender;
    // The line's speed is what time-outs are reckoned with; the unpaced relay is a
    // fast line.
    const int speed = bitsPerSecond > 0 ? bitsPerSecond : 921600;
    const std::string settings =
        "set timer on\rset send timeout 2\rset bell off\rset speed " + std::to_string(speed) +
        "\r" +
        (method == Method::kExtended ? "set window 31\rset receive packet-length 9024\r"
                                       "set send packet-length 9024\rset block-check-type 3\r"
                                     : "");
    if (method == Method::kLrzsz) {
        receiver = startLrzsz(receiverDir, a.path, {"rz", "-b", "-y"});
    } else {
        Copy c = startCopy(binary, receiverDir, a.path, settings + "receive\r");
        const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (c.output.find("Receiving: In progress") == std::string::npos &&
               std::chrono::steady_clock::now() < waitEnd) {
            pollfd p{c.console, POLLIN, 0};
            poll(&p, 1, 50);
            drain(c);
        }
        receiver = fromCopy(c);
    }
    const auto start = std::chrono::steady_clock::now();
    if (method == Method::kLrzsz) {
        sender = startLrzsz(senderDir, b.path, {"sz", "-b", "BENCH.BIN"});
    } else {
        sender = fromCopy(startCopy(binary, senderDir, b.path, settings + "send bench.bin\r"));
    }
    Pacer toReceiver(bitsPerSecond), toSender(bitsPerSecond);
    Measure m;
    double senderEnd = -1;
    while (!receiver.exited || !sender.exited) {
        pollfd p[4] = {{a.master, toReceiver.destinationEvents(), 0},
                       {b.master, toSender.destinationEvents(), 0},
                       {-1, POLLIN, 0},
                       {-1, POLLIN, 0}};
        p[2].fd = receiver.console;
        p[3].fd = sender.console;
        poll(p, 4, toReceiver.paced() ? 1 : 50);
        const double t = nowMs(start);
        toSender.step(a.master, b.master, t);
        toReceiver.step(b.master, a.master, t);
        drainSide(receiver);
        drainSide(sender);
        reapSide(sender);
        reapSide(receiver);
        if (sender.exited && senderEnd < 0) senderEnd = nowMs(start);
        // rz may wait on after a sender that has gone; it is not waited for long.
        if (sender.exited && !receiver.exited && nowMs(start) - senderEnd > 5000)
            kill(receiver.pid, SIGTERM);
        if (nowMs(start) > 20 * 60 * 1000.0) {
            kill(sender.pid, SIGKILL);
            kill(receiver.pid, SIGKILL);
        }
    }
    m.seconds = senderEnd / 1000.0;
    m.sender = sender.usage;
    m.receiver = receiver.usage;
    m.ok = readFile(receiverDir + "/BENCH.BIN") == readFile(dataPath);
    for (Line* l : {&a, &b}) {
        close(l->master);
        close(l->slave);
    }
    std::filesystem::remove_all(root);
    return m;
}

std::string textData(size_t size) {
    // Lines of words of different lengths, as a program's source or a report has.
    static const char* words[] = {"the",    "transfer", "of",     "a",      "file", "over",
                                  "serial", "line",     "packet", "window", "is",   "acknowledged",
                                  "and",    "each",     "block",  "check",  "sum",  "12345",
                                  "{",      "}",        "=>"};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size) {
        const int n = 3 + static_cast<int>(rng() % 10);
        if (rng() % 4 == 0) s += "    ";
        for (int i = 0; i < n; ++i) {
            s += words[rng() % (sizeof words / sizeof words[0])];
            s += i + 1 < n ? " " : "\r\n";
        }
    }
    s.resize(size);
    return s;
}

std::string randomData(size_t size) {
    std::string data(size, 0);
    std::mt19937_64 rng(2024);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t r = rng();
        std::memcpy(&data[i], &r, std::min<size_t>(8, size - i));
    }
    return data;
}

int compare(const std::string& binary, double megabytes) {
    struct LineCase {
        const char* name;
        int bits;
        size_t bytes;
    };
    const LineCase lines[] = {
        {"pty relay", 0, static_cast<size_t>(megabytes * 1024 * 1024)},
        {"115200 bit/s", 115200, 256 * 1024},
        {"9600 bit/s", 9600, 24 * 1024},
    };
    const char* methods[] = {"plain", "extended", "sz/rz"};
    bool allOk = true;
    std::printf("%-13s %-7s %-9s %11s %8s %14s %14s %17s\n", "line", "file", "method", "bytes/s",
                "of sz/rz", "CPU s/MB send", "CPU s/MB recv", "peak RSS KB s/r");
    for (const LineCase& l : lines) {
        for (int kind = 0; kind < 2; ++kind) {
            const std::string dataPath = "/tmp/drovik-bench-data-" + std::to_string(getpid());
            std::ofstream(dataPath, std::ios::binary)
                << (kind == 0 ? randomData(l.bytes) : textData(l.bytes));
            Measure results[3];
            for (int m = 0; m < 3; ++m)
                results[m] = runOnce(binary, static_cast<Method>(m), l.bits, dataPath);
            std::filesystem::remove(dataPath);
            const double size = static_cast<double>(l.bytes);
            const double mb = size / (1024 * 1024);
            const double reference = size / results[2].seconds;
            for (int m = 0; m < 3; ++m) {
                const Measure& r = results[m];
                const double rate = size / r.seconds;
                std::printf("%-13s %-7s %-9s %11.0f %7.0f%% %14.4f %14.4f %8ld/%-8ld%s\n", l.name,
                            kind == 0 ? "random" : "text", methods[m], rate, 100 * rate / reference,
                            cpuSeconds(r.sender) / mb, cpuSeconds(r.receiver) / mb,
                            r.sender.ru_maxrss, r.receiver.ru_maxrss,
                            r.ok ? "" : "  RECEIVED FILE DIFFERS");
                allOk = allOk && r.ok;
            }
            std::fflush(stdout);
        }
    }
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DROVIK_BINARY [megabytes] [block-check-type]\n"
                     "       %s DROVIK_BINARY --compare [megabytes]\n",
                     argv[0], argv[0]);
        return 2;
    }
    // A relay end whose copy has gone must not end the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // The copies run in directories of their own.
    const std::string binary = std::filesystem::absolute(argv[1]).string();
    if (argc > 2 && std::string(argv[2]) == "--compare")
        return compare(binary, argc > 3 ? std::atof(argv[3]) : 10.0);
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const std::string check = argc > 3 ? argv[3] : "1";
    const size_t size = static_cast<size_t>(megabytes * 1024 * 1024);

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
