// Terminal benchmark: a remote computer writes screen output as fast as a
// pseudo-terminal takes it (stopping only while the program holds it with XOFF) into
// CONNECT running in a real terminal, a tmux pane of 80x25; the same output, in the
// ANSI sequences a terminal of today needs, is shown by cat in a pane of the same kind.
// Two streams: text mixed with Heath-19 sequences, as a listing or a full-screen
// program makes it, and a dense one of random escape sequences, long lines that wrap
// and control characters. Each goes through CONNECT as a Heath-19 (the Heath-19 form)
// and transparent (--transparent, the ANSI form, what cat shows too), a few times each;
// the median time of each is set against cat's. Prints characters per second and the
// CPU seconds per megabyte of the program (or cat) and of the terminal itself (the tmux
// server). A CONNECT with the session log open checks that its log holds exactly what
// the Heath-19 was shown.
//
//   terminal-bench DROVIK_BINARY [megabytes] [repeats]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMarker[] = "END-OF-BENCH-3f9c";

// ---- The remote's output ------------------------------------------------------------

/// The same screen output twice: as a Heath-19 takes it and as an ANSI terminal does.
struct Streams {
    const char* name = "";
    std::string h19;
    std::string ansi;
    long long lines = 0;
};

/// Writes the two forms of a stream side by side, from one seeded generator.
class StreamMaker {
  public:
    StreamMaker(Streams& s, unsigned seed) : s_(s), rng_(seed) {}
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    void both(const std::string& h19, const std::string& ansi) {
        s_.h19 += h19;
        s_.ansi += ansi;
    }
    /// `n` printable characters, the same in both.
    void text(int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += static_cast<char>(32 + pick(95));
        both(t, t);
    }
    /// The cursor to `row` and `column` (from 0): ESC Y and its ANSI equivalent.
    void cursorTo(int row, int column) {
        both(std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32),
             "\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
    }

  private:
    Streams& s_;
    std::mt19937 rng_;
};

Streams makeTextStreams(size_t size) {
    Streams s;
    s.name = "text";
    s.h19.reserve(size + 256);
    s.ansi.reserve(size + size / 8);
    StreamMaker m(s, 1979);
    while (s.h19.size() < size) {
        const int kind = m.pick(100);
        if (kind < 80) {  // a line of text, as a listing or a log scrolls by
            m.text(10 + m.pick(70));
        } else if (kind < 86) {  // a word in reverse video
            m.text(m.pick(30));
            m.both("\033p", "\033[7m");
            m.text(3 + m.pick(10));
            m.both("\033q", "\033[m");
        } else if (kind < 92) {  // a field updated in place, as a full-screen program does
            const int row = m.pick(24), column = m.pick(60);
            m.cursorTo(row, column);
            m.text(5 + m.pick(15));
            m.both("\033K", "\033[K");
            m.both("\033Y7 ", "\033[24;1H");
        } else if (kind < 96) {  // a line inserted or deleted in the middle
            const int row = 5 + m.pick(15);
            m.both(std::string("\033Y") + static_cast<char>(row + 32) + ' ',
                   "\033[" + std::to_string(row + 1) + ";1H");
            m.both(kind < 94 ? "\033L" : "\033M", kind < 94 ? "\033[L" : "\033[M");
            m.both("\033Y7 ", "\033[24;1H");
        } else {  // a box drawn with the line-drawing characters
            const int n = 4 + m.pick(20);
            std::string h19 = "\033Ff", ansi = "\u250c";
            for (int i = 0; i < n; ++i) {
                h19 += 'a';
                ansi += "\u2500";
            }
            m.both(h19 + "c\033G", ansi + "\u2510");
        }
        m.both("\r\n", "\r\n");
        ++s.lines;
    }
    m.both(std::string("\r\n") + kMarker, std::string("\r\n") + kMarker);
    return s;
}

/// Random escape sequences with their ANSI equivalents, long lines that wrap, runs of
/// control characters, ESC [ sequences (which a Heath-19 is not shown), reverse video
/// and line drawing, densely mixed.
Streams makeDenseStreams(size_t size) {
    Streams s;
    s.name = "dense";
    s.h19.reserve(size + 512);
    s.ansi.reserve(size + size / 4);
    StreamMaker m(s, 2021);
    static const std::pair<const char*, const char*> kEscapes[] = {
        {"\033A", "\033[A"},  {"\033B", "\033[B"},  {"\033C", "\033[C"},
        {"\033D", "\033[D"},  {"\033H", "\033[H"},  {"\033I", "\033M"},
        {"\033K", "\033[K"},  {"\033J", "\033[J"},  {"\033b", "\033[1J"},
        {"\033o", "\033[1K"}, {"\033l", "\033[2K"}, {"\033L", "\033[L"},
        {"\033M", "\033[M"},  {"\033N", "\033[P"},  {"\033p", "\033[7m"},
        {"\033q", "\033[m"},  {"\033j", "\0337"},   {"\033k", "\0338"},
        {"\033@", "\033[4h"}, {"\033O", "\033[4l"}, {"\033E", "\033[H\033[2J"},
    };
    // Control characters both terminals take or ignore alike (no XON or XOFF, which
    // the line takes, no NUL, no shift of the character set, nothing that cancels).
    static const char kControls[] =
        "\b\t\r\n\b\t\r\n\x01\x02\x03\x04\x05\x06\x10\x12\x14\x15\x16"
        "\x17\x19\x1c\x1d\x1e\x1f\x7f";
    while (s.h19.size() < size) {
        const int kind = m.pick(100);
        if (kind < 25) {  // a long line, up to four rows
            m.text(60 + m.pick(260));
            m.both("\r\n", "\r\n");
            ++s.lines;
        } else if (kind < 50) {  // an escape sequence and a little text
            const auto& e = kEscapes[m.pick(static_cast<int>(std::size(kEscapes)))];
            m.both(e.first, e.second);
            m.text(m.pick(12));
        } else if (kind < 60) {  // the cursor anywhere
            const int row = m.pick(24), column = m.pick(80);
            m.cursorTo(row, column);
            m.text(m.pick(20));
        } else if (kind < 72) {  // control characters
            std::string c;
            for (int i = 1 + m.pick(10); i > 0; --i) c += kControls[m.pick(sizeof kControls - 1)];
            m.both(c, c);
        } else if (kind < 82) {  // an ESC [ sequence, which the Heath-19 is not shown
            std::string seq = "\033[";
            for (int i = m.pick(8); i > 0; --i) seq += "0123456789;?>"[m.pick(13)];
            if (m.pick(4) == 0) seq += " !\"#$"[m.pick(5)];
            seq += "mhlJKABCDHrsu@`pq"[m.pick(17)];
            m.both(seq, "");
        } else if (kind < 92) {  // a word in reverse video
            m.both("\033p", "\033[7m");
            m.text(1 + m.pick(15));
            m.both("\033q", "\033[m");
        } else {  // line drawing
            const int n = 2 + m.pick(30);
            std::string h19 = "\033F", ansi;
            for (int i = 0; i < n; ++i) {
                h19 += "aq`f"[i % 4];
                ansi += i % 4 == 0   ? "\u2500"
                        : i % 4 == 1 ? "\u2590"
                        : i % 4 == 2 ? "\u2502"
                                     : "\u250c";
            }
            m.both(h19 + "\033G", ansi);
        }
    }
    m.both("\033q\033O\033E\r\n" + std::string(kMarker),
           "\033[m\033[4l\033[H\033[2J\r\n" + std::string(kMarker));
    return s;
}

/// What a Heath-19 in CONNECT is shown of `received` (and so what the log holds): bit 7
/// cleared, ESC [ control sequences taken out but for the control characters in them.
std::string shownByHeath19(const std::string& received) {
    std::string shown;
    shown.reserve(received.size());
    int state = 0;  // 0 text, 1 after ESC, 2 in a control sequence
    for (char raw : received) {
        const unsigned char c = static_cast<unsigned char>(raw) & 0x7F;
        if (state == 0) {
            if (c == 27)
                state = 1;
            else
                shown += static_cast<char>(c);
        } else if (state == 1) {
            if (c == '[') {
                state = 2;
            } else {
                shown += '\033';
                shown += static_cast<char>(c);
                state = 0;
            }
        } else if (c == 27) {
            state = 1;
        } else if (c >= 0x40 && c <= 0x7E) {
            state = 0;
        } else if (c < 0x20) {
            shown += static_cast<char>(c);
            if (c == 0x18 || c == 0x1A) state = 0;
        }
    }
    return shown;
}

// ---- tmux ---------------------------------------------------------------------------

class Pane {
  public:
    /// A server of its own for each pane: one that is still going away is never reused.
    Pane(const std::string& name, const std::string& command)
        : socket_(name + "-" + std::to_string(++count_)) {
        char path[] = "/tmp/drovik-bench-tmux-XXXXXX";
        int fd = mkstemp(path);
        config_ = path;
        const std::string settings = "set -g status off\nset -g escape-time 0\n";
        if (fd < 0 || write(fd, settings.data(), settings.size()) < 0) std::exit(2);
        close(fd);
        run({"new-session", "-d", "-s", "b", "-x", "80", "-y", "25", "--", "sh", "-c", command});
        serverPid_ = std::atoi(query("#{pid}").c_str());
    }
    ~Pane() {
        run({"kill-server"});
        unlink(config_.c_str());
    }
    std::string run(const std::vector<std::string>& args) {
        std::string line = "tmux -u -L " + socket_ + " -f " + config_;
        for (const std::string& a : args) line += " '" + a + "'";
        std::string out;
        if (FILE* p = popen((line + " 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    std::string query(const std::string& format) {
        return run({"display-message", "-p", "-t", "b", format});
    }
    std::string screen() { return run({"capture-pane", "-p", "-t", "b"}); }
    bool waitFor(const std::string& text, int timeoutMs, int everyMs = 20) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (screen().find(text) == std::string::npos) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        }
        return true;
    }
    void keys(const std::vector<std::string>& k) {
        std::vector<std::string> args = {"send-keys", "-t", "b"};
        args.insert(args.end(), k.begin(), k.end());
        run(args);
    }
    /// CPU seconds the tmux server has used so far.
    double serverCpu() const { return processCpu(serverPid_); }

    static double processCpu(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::vector<std::string> fields;
        size_t pos = close + 2;
        while (pos < stat.size()) {
            size_t end = stat.find(' ', pos);
            if (end == std::string::npos) end = stat.size();
            fields.push_back(stat.substr(pos, end - pos));
            pos = end + 1;
        }
        if (fields.size() < 13) return 0;
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    }

  private:
    static inline int count_ = 0;
    std::string socket_;
    std::string config_;
    int serverPid_ = 0;
};

/// The user and system CPU seconds of the children of a shell, from its `times`.
bool childTimes(const std::string& path, double* user, double* system, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream in(path);
        std::string first, second;
        if (std::getline(in, first) && std::getline(in, second)) {
            int um = 0, sm = 0;
            double us = 0, ss = 0;
            if (std::sscanf(second.c_str(), "%dm%lfs %dm%lfs", &um, &us, &sm, &ss) == 4) {
                *user = um * 60 + us;
                *system = sm * 60 + ss;
                return true;
            }
        }
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct Result {
    double seconds = 0;
    double user = 0;
    double system = 0;
    double terminal = 0;  // the tmux server
    long long holds = 0;
    double heldSeconds = 0;
    bool ok = false;
    const char* failed = "";  ///< the step that failed
};

// ---- The runs -----------------------------------------------------------------------

/// The remote: writes `data` into the line's master as fast as it goes, pausing while
/// the program holds it with XOFF.
void sendHonouringXoff(int master, const std::string& data, Result& r) {
    size_t done = 0;
    bool held = false;
    Clock::time_point heldSince;
    while (done < data.size()) {
        char in[256];
        ssize_t n;
        while ((n = read(master, in, sizeof in)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (in[i] == '\x13' && !held) {
                    held = true;
                    ++r.holds;
                    heldSince = Clock::now();
                } else if (in[i] == '\x11' && held) {
                    held = false;
                    r.heldSeconds +=
                        std::chrono::duration<double>(Clock::now() - heldSince).count();
                }
            }
        }
        pollfd p{master, static_cast<short>(held ? POLLIN : POLLIN | POLLOUT), 0};
        poll(&p, 1, 1000);
        if (held || !(p.revents & POLLOUT)) continue;
        ssize_t w = write(master, data.data() + done, std::min<size_t>(4096, data.size() - done));
        if (w > 0) done += static_cast<size_t>(w);
    }
}

/// How CONNECT runs: as a Heath-19 with the mode line (the start-up settings), without
/// it, with the session log open, or transparent.
enum class Run { kModeLine, kNoModeLine, kLogged, kTransparent };

/// The log file of a logged run, without its final Ctrl-Z; `complete` tells whether
/// the Ctrl-Z ended it.
std::string readLog(const std::string& path, bool* complete) {
    std::ifstream in(path, std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    *complete = !log.empty() && log.back() == '\x1a';
    if (*complete) log.pop_back();
    return log;
}

Result runConnect(const std::string& binary, const std::string& dir, const std::string& stream,
                  Run run, std::string* log = nullptr) {
    Result r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) return r;
    const std::string slave = ptsname(master);
    int held = open(slave.c_str(), O_RDWR | O_NOCTTY);  // so the master never sees a hang-up
    termios t;
    tcgetattr(held, &t);
    cfmakeraw(&t);
    tcsetattr(held, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    const std::string result = dir + "/connect.times";
    std::remove(result.c_str());
    Pane pane("drovik-bench-connect-" + std::to_string(getpid()),
              "cd '" + dir + "' && env -u DROVIK_CONSOLE -u DROVIK_DRIVES LANG=C.UTF-8 " +
                  "DROVIK_PORT1='" + slave + "' DROVIK_PORT2=/nonexistent '" + binary + "'" +
                  (run == Run::kTransparent ? " --transparent" : "") + "; times > '" + result +
                  "'; exec sleep 600");
    r.failed = "the prompt";
    if (!pane.waitFor("Drovik-MS>", 5000)) return r;
    if (run == Run::kNoModeLine) pane.keys({"set mode-line off", "Enter"});
    if (run == Run::kLogged) pane.keys({"log bench.log", "Enter"});
    pane.keys({"connect", "Enter"});
    // The terminal runs once it sends what is typed.
    pane.keys({"-l", "!"});
    char c = 0;
    for (int i = 0; i < 500 && c != '!'; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0 || read(master, &c, 1) != 1) c = 0;
    }
    r.failed = "CONNECT";
    if (c != '!') return r;

    const double tmuxBefore = pane.serverCpu();
    const auto start = Clock::now();
    sendHonouringXoff(master, stream, r);
    r.ok = pane.waitFor(kMarker, 600000, 5);
    r.failed = r.ok ? "" : "the end of the stream";
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.terminal = pane.serverCpu() - tmuxBefore;

    pane.keys({"C-]", "c"});
    if (!pane.waitFor("Drovik-MS>", 5000) && r.ok) {
        r.failed = "the prompt after CONNECT";
        std::fprintf(stderr, "%s\n", pane.screen().c_str());
    }
    pane.keys({"exit", "Enter"});
    if (!childTimes(result, &r.user, &r.system, 10000) && r.ok) {
        r.ok = false;
        r.failed = "the exit";
    }
    if (log) {
        bool complete = false;
        *log = readLog(dir + "/BENCH.LOG", &complete);
        r.ok = complete && r.ok;
    }
    close(held);
    close(master);
    return r;
}

Result runCat(const std::string& dir, const std::string& stream) {
    Result r;
    const std::string file = dir + "/ansi.txt";
    std::ofstream(file, std::ios::binary) << stream;
    const std::string result = dir + "/cat.times";
    std::remove(result.c_str());
    Pane pane("drovik-bench-cat-" + std::to_string(getpid()),
              "stty -echo -opost; echo READY; read x; cat '" + file + "'; times > '" + result +
                  "'; exec sleep 600");
    if (!pane.waitFor("READY", 5000)) return r;
    const double tmuxBefore = pane.serverCpu();
    const auto start = Clock::now();
    pane.keys({"Enter"});
    double user = 0, system = 0;
    r.ok = childTimes(result, &user, &system, 600000) && pane.waitFor(kMarker, 10000, 5);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.terminal = pane.serverCpu() - tmuxBefore;
    r.user = user;
    r.system = system;
    return r;
}

void print(const std::string& name, const Result& r, double megabytes, size_t characters) {
    const double cpu = r.user + r.system;
    std::printf(
        "%-22s %9.0f characters per second  %6.2f s  CPU s per MB: %s %.4f (user %.4f, "
        "system %.4f), tmux %.4f\n",
        name.c_str(), static_cast<double>(characters) / r.seconds, r.seconds,
        name.rfind("cat", 0) == 0 ? "cat" : "program", cpu / megabytes, r.user / megabytes,
        r.system / megabytes, r.terminal / megabytes);
}

/// The run of `runs` whose time is the median.
Result median(std::vector<Result> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

struct Figures {
    Result heath19, transparent, cat;
    std::vector<double> heath19Ratios, transparentRatios;
};

/// The stream `repeats` times through CONNECT as a Heath-19, transparent and cat, in
/// turn, so that a slower spell of the machine falls on all three alike.
bool measure(const std::string& binary, const std::string& dir, const Streams& s, int repeats,
             Figures* f) {
    std::vector<Result> h, t, c;
    for (int i = 0; i < repeats; ++i) {
        h.push_back(runConnect(binary, dir, s.h19, Run::kModeLine));
        t.push_back(runConnect(binary, dir, s.ansi, Run::kTransparent));
        c.push_back(runCat(dir, s.ansi));
        if (!h.back().ok || !t.back().ok || !c.back().ok) {
            std::fprintf(stderr,
                         "a run of the %s stream did not finish (CONNECT %s, transparent %s, "
                         "cat %s)\n",
                         s.name, h.back().ok ? "ok" : h.back().failed,
                         t.back().ok ? "ok" : t.back().failed, c.back().ok ? "ok" : "FAILED");
            return false;
        }
        f->heath19Ratios.push_back(h.back().seconds / c.back().seconds);
        f->transparentRatios.push_back(t.back().seconds / c.back().seconds);
    }
    f->heath19 = median(h);
    f->transparent = median(t);
    f->cat = median(c);
    return true;
}

std::string ratios(std::vector<double> r) {
    std::sort(r.begin(), r.end());
    std::string s;
    for (double x : r) {
        char b[16];
        std::snprintf(b, sizeof b, "%s%.2f", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DROVIK_BINARY [megabytes] [repeats]\n", argv[0]);
        return 2;
    }
    const std::string binary = std::filesystem::absolute(argv[1]);
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 20.0;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const size_t size = static_cast<size_t>(megabytes * 1024 * 1024);
    if (std::system("tmux -V > /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "terminal-bench needs tmux\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/drovik-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    bool within = true;
    for (const Streams& s : {makeTextStreams(size), makeDenseStreams(size)}) {
        Figures f;
        if (!measure(binary, dir, s, repeats, &f)) {
            std::filesystem::remove_all(dir);
            return 1;
        }
        std::printf(
            "terminal, %s stream: %.1f MB (%zu bytes as ANSI), %lld lines, tmux pane 80x25, "
            "median of %d\n",
            s.name, megabytes, s.ansi.size(), s.lines, repeats);
        print("CONNECT", f.heath19, megabytes, s.h19.size());
        print("CONNECT transparent", f.transparent, megabytes, s.ansi.size());
        print("cat", f.cat, megabytes, s.ansi.size());
        std::printf(
            "CONNECT takes %.2f times as long as cat (runs: %s), transparent %.2f (runs: %s)\n",
            f.heath19.seconds / f.cat.seconds, ratios(f.heath19Ratios).c_str(),
            f.transparent.seconds / f.cat.seconds, ratios(f.transparentRatios).c_str());
        std::printf(
            "held with XOFF: CONNECT %lld times (%.2f s), transparent %lld times (%.2f s)\n\n",
            f.heath19.holds, f.heath19.heldSeconds, f.transparent.holds, f.transparent.heldSeconds);
        within = within && f.heath19.seconds <= 1.2 * f.cat.seconds &&
                 f.transparent.seconds <= 1.2 * f.cat.seconds;
    }

    // Once more for the mode line and the log, on the dense stream: the log must hold
    // exactly what the Heath-19 was shown.
    const Streams dense = makeDenseStreams(size);
    const Result plain = runConnect(binary, dir, dense.h19, Run::kNoModeLine);
    std::string log;
    const Result logged = runConnect(binary, dir, dense.h19, Run::kLogged, &log);
    std::filesystem::remove_all(dir);
    if (!plain.ok || !logged.ok) {
        std::fprintf(stderr, "a run did not finish (without the mode line %s, with the log %s)\n",
                     plain.ok ? "finished" : "FAILED", logged.ok ? "finished" : "FAILED");
        return 1;
    }
    print("no mode line (dense)", plain, megabytes, dense.h19.size());
    print("logged (dense)", logged, megabytes, dense.h19.size());
    const std::string shown = shownByHeath19(dense.h19);
    size_t same = 0;
    while (same < log.size() && same < shown.size() && log[same] == shown[same]) ++same;
    if (same != shown.size() || log.size() != shown.size()) {
        std::printf("the session log LOST characters: %zu bytes of %zu, the first wrong at %zu\n",
                    log.size(), shown.size(), same);
        return 1;
    }
    std::printf(
        "the session log holds every byte the Heath-19 was shown (held with XOFF %lld "
        "times)\n",
        logged.holds);
    std::printf("%s\n", within ? "CONNECT is within 1.2 times cat's time in both modes"
                               : "CONNECT is NOT within 1.2 times cat's time in both modes");
    return 0;
}
