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
//   transfer-bench DROVIK_BINARY --compare [megabytes] [rounds] [lines] [methods]
//     The plain exchange, the extended one (a window of 31, packets of 9024, the CRC),
//     the extended one with control characters unprefixed and sz/rz (lrzsz) side by
//     side, with the relay's own limit (cat into one line, head out of the other),
//     over the unpaced relay, over loopback TCP (every side on a socket; the copies
//     through listen: and tcp:) and over a relay paced like a serial line at 9600 and
//     115200 bit/s (ten bits a character, a 16-byte FIFO), with random bytes and with
//     text. The methods take turns, round after round (3 unless given); for each it
//     prints the file bytes per second (least, median, most), the median's ratio to
//     sz/rz and to the relay's limit, the median CPU seconds per MB of each side and
//     the peak resident memory. `lines` picks some of pty,tcp,115200,9600, `methods`
//     some of plain,extended,unprefixed (the limit and sz/rz always run). Every
//     transfer is timed the same way: from the fork of its sender to the exit that
//     ends it (the sender's; head's for the limit), each exit seen at once through a
//     process descriptor.
//   transfer-bench DROVIK_BINARY --compare ... --baseline OTHER_BINARY
//     Also runs each method of the program with OTHER_BINARY (another build of it) on
//     both sides, as rows "plain (baseline)" and so on, in the same rounds: each round
//     runs the program's and the baseline's turn of a method one after the other,
//     which of them first changing from round to round. After the rows of each line
//     and file, a line for each method gives the program's median bytes a second and
//     CPU per MB of each side as a ratio to the baseline's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// True when the two files hold the same bytes. They are compared a piece at a time, so
// that the benchmark's own memory stays small: a child forked from it starts with the
// parent's resident pages, and its peak memory would count them.
bool sameFile(const std::string& x, const std::string& y) {
    std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
    if (!a || !b) return false;
    static char pa[65536], pb[65536];
    for (;;) {
        a.read(pa, sizeof pa);
        b.read(pb, sizeof pb);
        if (a.gcount() != b.gcount() || std::memcmp(pa, pb, size_t(a.gcount())) != 0) return false;
        if (a.gcount() == 0) return true;
    }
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
    bool lingered = false;  // the receiver was ended after the sender had gone
    double seconds = 0;
    rusage sender{}, receiver{};
};

// One process of a transfer: its exit is watched through a process descriptor, so that
// the relay's wait ends when it exits, whether or not it has a console to hang up.
struct Side {
    pid_t pid = -1;
    int console = -1;  // -1 for the tools, which have none
    int exitWatch = -1;
    bool exited = false;
    double exitMs = 0;
    rusage usage{};
};

int watchExit(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Collects the side's exit, with its resource use, once it has exited.
void reapSide(Side& s, double now) {
    if (s.exited || s.pid < 0) return;
    int st = 0;
    if (wait4(s.pid, &st, WNOHANG, &s.usage) != s.pid) return;
    s.exited = true;
    s.exitMs = now;
    for (int* fd : {&s.console, &s.exitWatch}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// The console is read so that the copy never waits on it; its text is not kept.
void drainSide(Side& s) {
    if (s.console < 0) return;
    char buf[8192];
    while (read(s.console, buf, sizeof buf) > 0) {
    }
}

// A tool (sz, rz, cat, head) in `dir` with its standard input and output opened on
// the paths given (the same path for a line it both reads and writes); `lineFd`, when
// not -1, is a connected socket that stands for the path "socket".
Side startTool(const std::string& dir, const std::string& input, const std::string& output,
               const std::vector<std::string>& args, int lineFd = -1) {
    Side s;
    s.pid = fork();
    if (s.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        auto openEnd = [&](const std::string& path) {
            if (path == "socket") return dup(lineFd);
            return open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | (path == input ? 0 : O_TRUNC),
                        0644);
        };
        const int in = openEnd(input);
        const int out = input == output ? in : openEnd(output);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    s.exitWatch = watchExit(s.pid);
    return s;
}

Side fromCopy(const Copy& c) {
    Side s;
    s.pid = c.pid;
    s.console = c.console;
    s.exitWatch = watchExit(c.pid);
    return s;
}

double nowMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The ways the file crosses the relay. The first is the relay's own limit: the bytes
// alone, written by cat on one line and read by head on the other.
enum class Method { kRelayLimit, kPlain, kExtended, kUnprefixed, kLrzsz, kCount };
const char* const kMethodNames[] = {"cat (limit)", "plain", "extended", "ext unprefixed", "sz/rz"};
const char* const kMethodKeys[] = {"limit", "plain", "extended", "unprefixed", "lrzsz"};
constexpr int kMethods = static_cast<int>(Method::kCount);

// The copies' settings for `method`, on a line of `speed` bit/s.
std::string copySettings(Method method, int speed) {
    std::string s =
        "set timer on\rset send timeout 2\rset bell off\rset speed " + std::to_string(speed) + "\r";
    if (method == Method::kExtended || method == Method::kUnprefixed)
        s += "set window 31\rset receive packet-length 9024\rset send packet-length 9024\r"
             "set block-check-type 3\r";
    if (method == Method::kUnprefixed) s += "set control unprefixed\r";
    return s;
}

// A connected loopback pair: the tool's end in `*toolEnd`, the relay's end returned.
int connectedPair(int* toolEnd) {
    int port = 0;
    const int listener = boundLoopback(&port);
    listen(listener, 1);
    const int relaySide = connectLoopback(port);
    *toolEnd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    const int on = 1;
    setsockopt(*toolEnd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return relaySide;
}

// Where a side meets the relay: a pseudo-terminal's slave (path), or over TCP the
// relay's end of the connection (`relayFd`, set by the start).
struct LineEnd {
    bool tcp = false;
    std::string path;
    int relayFd = -1;
};

// A side that is no copy of the program (`cat` or `head` for the relay's pace, sz or
// rz), its standard input and output each a file or the line (kTheLine): a pseudo-
// terminal's slave, or over TCP one end of a connected pair whose other end the relay
// takes.
const std::string kTheLine;
Side startToolSide(const std::string& dir, LineEnd& line, const std::string& input,
                   const std::string& output, const std::vector<std::string>& args) {
    int toolEnd = -1;
    if (line.tcp) line.relayFd = connectedPair(&toolEnd);
    const std::string path = line.tcp ? "socket" : line.path;
    Side s =
        startTool(dir, input.empty() ? path : input, output.empty() ? path : output, args, toolEnd);
    if (toolEnd >= 0) close(toolEnd);
    return s;
}

// The receiving side, started first; a copy is waited for until it receives.
Side startReceiver(const std::string& binary, Method method, const std::string& dir, LineEnd& line,
                   const std::string& settings, size_t bytes) {
    if (method == Method::kRelayLimit)
        return startToolSide(dir, line, kTheLine, dir + "/BENCH.BIN",
                             {"head", "-c", std::to_string(bytes)});
    if (method == Method::kLrzsz)
        return startToolSide(dir, line, kTheLine, kTheLine, {"rz", "-b", "-y"});
    int port = 0;
    if (line.tcp) close(boundLoopback(&port));  // a free port for the copy to listen on
    Copy c = startCopy(binary, dir, line.tcp ? "listen:" + std::to_string(port) : line.path,
                       settings + "receive\r");
    if (line.tcp && waitForText(c, "Waiting for a connection on"))
        line.relayFd = connectLoopback(port);
    waitForText(c, "Receiving: In progress");
    return fromCopy(c);
}

Side startSender(const std::string& binary, Method method, const std::string& dir, LineEnd& line,
                 const std::string& settings) {
    if (method == Method::kRelayLimit)
        return startToolSide(dir, line, "/dev/null", kTheLine, {"cat", "BENCH.BIN"});
    if (method == Method::kLrzsz)
        return startToolSide(dir, line, kTheLine, kTheLine, {"sz", "-b", "BENCH.BIN"});
    int port = 0;
    const int listener = line.tcp ? boundLoopback(&port) : -1;
    if (line.tcp) listen(listener, 1);
    Side s = fromCopy(startCopy(binary, dir,
                                line.tcp ? "tcp:127.0.0.1:" + std::to_string(port) : line.path,
                                settings + "send bench.bin\r"));
    if (line.tcp) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) == 1)
            line.relayFd = relayEnd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        close(listener);
    }
    return s;
}

// One transfer of `dataPath` as BENCH.BIN over a fresh pair of lines, timed from the
// sender's fork to the exit that ends the transfer, taken from wait4 as soon as the
// process has exited. The file is read by the processes and compared afterwards: the
// benchmark holds no copy of it while they run, so that the peak memory a child
// reports is its own and not a forked image of the benchmark.
Measure runOnce(const std::string& binary, Method method, int bitsPerSecond, bool overTcp,
                const std::string& dataPath) {
    char pattern[] = "/tmp/drovik-bench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string receiverDir = root + "/receiver", senderDir = root + "/sender";
    std::filesystem::create_directories(receiverDir);
    std::filesystem::create_directories(senderDir);
    std::filesystem::copy_file(dataPath, senderDir + "/BENCH.BIN");
    const size_t bytes = std::filesystem::file_size(dataPath);
    Line a, b;
    LineEnd receiverEnd, senderEnd;
    receiverEnd.tcp = senderEnd.tcp = overTcp;
    if (!overTcp) {
        a = openLine();
        b = openLine();
        receiverEnd.path = a.path;
        senderEnd.path = b.path;
    }
    // The line's speed is what time-outs are reckoned with; the unpaced relay is a
    // fast line.
    const std::string settings = copySettings(method, bitsPerSecond > 0 ? bitsPerSecond : 921600);
    Side receiver = startReceiver(binary, method, receiverDir, receiverEnd, settings, bytes);
    const auto start = std::chrono::steady_clock::now();
    Side sender = startSender(binary, method, senderDir, senderEnd, settings);
    if (overTcp) {
        a.master = receiverEnd.relayFd;
        b.master = senderEnd.relayFd;
        for (int fd : {a.master, b.master})
            if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    Pacer toReceiver(bitsPerSecond), toSender(bitsPerSecond);
    Measure m;
    // Without process descriptors an exit is noticed by the next turn: keep turns short.
    const bool watched = receiver.exitWatch >= 0 && sender.exitWatch >= 0;
    const int turnMs = toReceiver.paced() || !watched ? 1 : 50;
    while (!receiver.exited || !sender.exited) {
        pollfd p[6] = {{a.master, toReceiver.destinationEvents(), 0},
                       {b.master, toSender.destinationEvents(), 0},
                       {receiver.console, POLLIN, 0},
                       {sender.console, POLLIN, 0},
                       {receiver.exitWatch, POLLIN, 0},
                       {sender.exitWatch, POLLIN, 0}};
        poll(p, 6, turnMs);
        const double t = nowMs(start);
        reapSide(sender, t);
        reapSide(receiver, t);
        toSender.step(a.master, b.master, t);
        toReceiver.step(b.master, a.master, t);
        drainSide(receiver);
        drainSide(sender);
        // rz waits for the last two characters of sz, which sz's flush of its line at
        // exit can take from a pseudo-terminal before the relay has read them: a
        // receiver still there 2 s after its sender is ended.
        if (sender.exited && !receiver.exited && t - sender.exitMs > 2000) {
            kill(receiver.pid, SIGTERM);
            m.lingered = true;
        }
        if (t > 20 * 60 * 1000.0) {
            kill(sender.pid, SIGKILL);
            kill(receiver.pid, SIGKILL);
        }
    }
    // A protocol's sender exits once the receiver has acknowledged the end (the file is
    // closed on its disk by then); cat has only handed its bytes to the line, and the
    // relay's limit is reached when head has read the last of them.
    m.seconds = (method == Method::kRelayLimit ? receiver.exitMs : sender.exitMs) / 1000.0;
    m.sender = sender.usage;
    m.receiver = receiver.usage;
    m.ok = sameFile(receiverDir + "/BENCH.BIN", dataPath);
    for (Line* l : {&a, &b}) {
        if (l->master >= 0) close(l->master);
        if (l->slave >= 0) close(l->slave);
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

// The smallest, the middle and the largest of `v` (the mean of the two middle ones for
// an even count).
struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n == 0) return {};
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

// `only`: the lines to run, a list of their keys ("pty,tcp,115200,9600"); empty: all.
// True when `key` is among the keys of the list `only` ("a,b,c"), or the list is empty.
bool listed(const std::string& only, const char* key) {
    return only.empty() ||
           ("," + only + ",").find("," + std::string(key) + ",") != std::string::npos;
}

// One row of the comparison: a method, run by the program under test or, for the
// methods of the program, by the baseline binary beside it.
struct Row {
    Method method;
    bool baseline = false;
};

bool isProgramMethod(Method m) { return m != Method::kRelayLimit && m != Method::kLrzsz; }

std::string rowName(const Row& r) {
    return std::string(kMethodNames[static_cast<int>(r.method)]) +
           (r.baseline ? " (baseline)" : "");
}

// The rows to run: each method picked by `methods` (a list of their keys; empty: all;
// the limit and sz/rz always run, as the ratios need them), each of the program's
// followed by the baseline's when a baseline is given.
std::vector<Row> rowsOf(const std::string& methods, bool withBaseline) {
    std::vector<Row> rows;
    for (int m = 0; m < kMethods; ++m) {
        const Method method = static_cast<Method>(m);
        if (isProgramMethod(method) && !listed(methods, kMethodKeys[m])) continue;
        rows.push_back({method, false});
        if (withBaseline && isProgramMethod(method)) rows.push_back({method, true});
    }
    return rows;
}

// The rows in the order of round `round`: the program and its baseline take turns at
// going first, so that neither always runs on the machine as the other left it.
std::vector<size_t> orderOfRound(const std::vector<Row>& rows, int round) {
    std::vector<size_t> order;
    for (size_t i = 0; i < rows.size(); ++i) order.push_back(i);
    if (round % 2 == 0) return order;
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        if (!rows[i].baseline && rows[i + 1].baseline) std::swap(order[i], order[i + 1]);
    return order;
}

// The medians of one row: bytes a second, CPU seconds per MB of each side.
struct RowFigures {
    Spread rate;
    double cpuSend = 0, cpuRecv = 0;
    long rssSend = 0, rssRecv = 0;
    bool ok = true, lingered = false;
};

RowFigures figuresOf(const std::vector<Measure>& results, double size) {
    const double mb = size / (1024 * 1024);
    RowFigures f;
    std::vector<double> rates, send, recv;
    for (const Measure& r : results) {
        rates.push_back(size / r.seconds);
        send.push_back(cpuSeconds(r.sender) / mb);
        recv.push_back(cpuSeconds(r.receiver) / mb);
        f.rssSend = std::max(f.rssSend, r.sender.ru_maxrss);
        f.rssRecv = std::max(f.rssRecv, r.receiver.ru_maxrss);
        f.ok = f.ok && r.ok;
        f.lingered = f.lingered || r.lingered;
    }
    f.rate = spreadOf(rates);
    f.cpuSend = spreadOf(send).median;
    f.cpuRecv = spreadOf(recv).median;
    return f;
}

// After the rows of a line and a file: each method of the program beside its baseline,
// as ratios of the medians (above 1: faster, or more CPU).
void printBaselineRatios(const char* line, const char* file, const std::vector<Row>& rows,
                         const std::vector<RowFigures>& figures) {
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i].baseline || !rows[i + 1].baseline) continue;
        const RowFigures& now = figures[i];
        const RowFigures& base = figures[i + 1];
        std::printf(
            "%-12s %-6s %s beside its baseline: bytes/s x%.3f, CPU send x%.3f, CPU recv "
            "x%.3f\n",
            line, file, kMethodNames[static_cast<int>(rows[i].method)],
            now.rate.median / base.rate.median, now.cpuSend / base.cpuSend,
            now.cpuRecv / base.cpuRecv);
    }
}

// `only`: the lines to run (pty,tcp,115200,9600; empty: all); `methods`: see rowsOf;
// `baseline`: a second program binary whose methods run beside the program's, in the
// same rounds, or empty.
int compare(const std::string& binary, const std::string& baseline, double megabytes, int rounds,
            const std::string& only, const std::string& methods) {
    struct LineCase {
        const char* key;
        const char* name;
        int bits;
        bool tcp;
        size_t bytes;
    };
    const size_t whole = static_cast<size_t>(megabytes * 1024 * 1024);
    const LineCase allLines[] = {
        {"pty", "pty relay", 0, false, whole},
        {"tcp", "loopback TCP", 0, true, whole},
        {"115200", "115200 bit/s", 115200, false, 128 * 1024},
        {"9600", "9600 bit/s", 9600, false, 12 * 1024},
    };
    std::vector<LineCase> lines;
    for (const LineCase& l : allLines)
        if (listed(only, l.key)) lines.push_back(l);
    const std::vector<Row> rows = rowsOf(methods, !baseline.empty());
    // The method column is as wide as its longest name.
    int width = 14;
    for (const Row& r : rows) width = std::max(width, static_cast<int>(rowName(r).size()));
    bool allOk = true;
    std::printf(
        "%d rounds, each method in turn; bytes/s min/median/max, ratios and CPU of the "
        "median\n",
        rounds);
    if (!baseline.empty()) std::printf("baseline: %s\n", baseline.c_str());
    std::printf("%-12s %-6s %-*s %32s %8s %8s %8s %8s %15s\n", "line", "file", width, "method",
                "bytes/s min/median/max", "vs sz/rz", "vs limit", "CPU send", "CPU recv",
                "peak RSS KB s/r");
    for (const LineCase& l : lines) {
        for (int kind = 0; kind < 2; ++kind) {
            const std::string dataPath = "/tmp/drovik-bench-data-" + std::to_string(getpid());
            std::ofstream(dataPath, std::ios::binary)
                << (kind == 0 ? randomData(l.bytes) : textData(l.bytes));
            std::vector<std::vector<Measure>> results(rows.size());
            for (int r = 0; r < rounds; ++r)
                for (size_t i : orderOfRound(rows, r))
                    results[i].push_back(runOnce(rows[i].baseline ? baseline : binary,
                                                 rows[i].method, l.bits, l.tcp, dataPath));
            std::filesystem::remove(dataPath);
            std::vector<RowFigures> figures;
            double limit = 0, reference = 0;
            for (size_t i = 0; i < rows.size(); ++i) {
                figures.push_back(figuresOf(results[i], static_cast<double>(l.bytes)));
                if (rows[i].method == Method::kRelayLimit) limit = figures[i].rate.median;
                if (rows[i].method == Method::kLrzsz) reference = figures[i].rate.median;
            }
            for (size_t i = 0; i < rows.size(); ++i) {
                const RowFigures& f = figures[i];
                char range[64];
                std::snprintf(range, sizeof range, "%.0f/%.0f/%.0f", f.rate.min, f.rate.median,
                              f.rate.max);
                std::printf("%-12s %-6s %-*s %32s %8.2f %8.2f %8.4f %8.4f %7ld/%-7ld%s%s\n", l.name,
                            kind == 0 ? "random" : "text", width, rowName(rows[i]).c_str(), range,
                            f.rate.median / reference, f.rate.median / limit, f.cpuSend, f.cpuRecv,
                            f.rssSend, f.rssRecv, f.ok ? "" : "  RECEIVED FILE DIFFERS",
                            f.lingered ? "  (a receiver was ended after its sender)" : "");
                allOk = allOk && f.ok;
            }
            if (!baseline.empty())
                printBaselineRatios(l.name, kind == 0 ? "random" : "text", rows, figures);
            std::fflush(stdout);
        }
    }
    return allOk ? 0 : 1;
}

// The arguments after --compare: the positional ones in order, and the path that
// follows --baseline wherever it stands.
struct CompareArgs {
    std::vector<std::string> positional;
    std::string baseline;
};

CompareArgs compareArgs(int argc, char** argv, int from) {
    CompareArgs a;
    for (int i = from; i < argc; ++i) {
        if (std::string(argv[i]) == "--baseline" && i + 1 < argc)
            a.baseline = argv[++i];
        else
            a.positional.push_back(argv[i]);
    }
    return a;
}

int runComparison(const std::string& binary, const CompareArgs& a) {
    const auto arg = [&](size_t i) { return i < a.positional.size() ? a.positional[i] : ""; };
    std::string baseline;
    if (!a.baseline.empty()) {
        baseline = std::filesystem::absolute(a.baseline).string();
        if (access(baseline.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "the baseline %s is no program to run\n", baseline.c_str());
            return 2;
        }
    }
    return compare(binary, baseline, arg(0).empty() ? 10.0 : std::atof(arg(0).c_str()),
                   arg(1).empty() ? 3 : std::max(1, std::atoi(arg(1).c_str())), arg(2), arg(3));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DROVIK_BINARY [megabytes] [block-check-type]\n"
                     "       %s DROVIK_BINARY --compare [megabytes] [rounds] [lines] [methods]\n"
                     "             [--baseline OTHER_BINARY]\n",
                     argv[0], argv[0]);
        return 2;
    }
    // A relay end whose copy has gone must not end the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // The files' bytes are made in large blocks: each goes back to the system when freed,
    // so that no copy starts with them among the pages it shares with the benchmark.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // The copies run in directories of their own.
    const std::string binary = std::filesystem::absolute(argv[1]).string();
    if (argc > 2 && std::string(argv[2]) == "--compare")
        return runComparison(binary, compareArgs(argc, argv, 3));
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
