// Terminal benchmark: a remote computer writes text mixed with Heath-19 sequences, as
// fast as a pseudo-terminal takes it (stopping only while the program holds it with
// XOFF), into CONNECT running in a real terminal, a tmux pane of 80x25. In the same
// run the same text, converted to the ANSI sequences a terminal of today needs, is
// shown by cat in a pane of the same kind. Prints characters per second and the CPU
// seconds per megabyte of the program (or cat) and of the terminal itself (the tmux
// server), side by side. A third CONNECT runs with the session log open; its log must
// hold every byte the remote sent.
//
//   terminal-bench DROVIK_BINARY [megabytes]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
    std::string h19;
    std::string ansi;
    long long lines = 0;
};

Streams makeStreams(size_t size) {
    Streams s;
    s.h19.reserve(size + 256);
    s.ansi.reserve(size + size / 8);
    std::mt19937 rng(1979);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto both = [&](const std::string& h19, const std::string& ansi) {
        s.h19 += h19;
        s.ansi += ansi;
    };
    auto text = [&](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += static_cast<char>(32 + pick(95));
        both(t, t);
    };
    while (s.h19.size() < size) {
        const int kind = pick(100);
        if (kind < 80) {  // a line of text, as a listing or a log scrolls by
            text(10 + pick(70));
        } else if (kind < 86) {  // a word in reverse video
            text(pick(30));
            both("\033p", "\033[7m");
            text(3 + pick(10));
            both("\033q", "\033[m");
        } else if (kind < 92) {  // a field updated in place, as a full-screen program does
            const int row = pick(24), column = pick(60);
            both(
                std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32),
                "\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
            text(5 + pick(15));
            both("\033K", "\033[K");
            both("\033Y7 ", "\033[24;1H");
        } else if (kind < 96) {  // a line inserted or deleted in the middle
            const int row = 5 + pick(15);
            both(std::string("\033Y") + static_cast<char>(row + 32) + ' ',
                 "\033[" + std::to_string(row + 1) + ";1H");
            both(kind < 94 ? "\033L" : "\033M", kind < 94 ? "\033[L" : "\033[M");
            both("\033Y7 ", "\033[24;1H");
        } else {  // a box drawn with the line-drawing characters
            const int n = 4 + pick(20);
            std::string h19 = "\033Ff", ansi = "\u250c";
            for (int i = 0; i < n; ++i) {
                h19 += 'a';
                ansi += "\u2500";
            }
            both(h19 + "c\033G", ansi + "\u2510");
        }
        both("\r\n", "\r\n");
        ++s.lines;
    }
    both(std::string("\r\n") + kMarker, std::string("\r\n") + kMarker);
    return s;
}

// ---- tmux ---------------------------------------------------------------------------

class Pane {
  public:
    Pane(const std::string& name, const std::string& command) : socket_(name) {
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

enum class Run { kModeLine, kNoModeLine, kLogged };

/// The log file of a logged run, without its final Ctrl-Z; `complete` tells whether
/// the Ctrl-Z ended it.
std::string readLog(const std::string& path, bool* complete) {
    std::ifstream in(path, std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    *complete = !log.empty() && log.back() == '\x1a';
    if (*complete) log.pop_back();
    return log;
}

Result runConnect(const std::string& binary, const std::string& dir, const Streams& s, Run run,
                  std::string* log = nullptr) {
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

    const std::string result = dir + (run == Run::kModeLine     ? "/connect.times"
                                      : run == Run::kNoModeLine ? "/plain.times"
                                                                : "/logged.times");
    Pane pane("drovik-bench-connect-" + std::to_string(getpid()),
              "cd '" + dir + "' && env -u DROVIK_CONSOLE -u DROVIK_DRIVES LANG=C.UTF-8 " +
                  "DROVIK_PORT1='" + slave + "' DROVIK_PORT2=/nonexistent '" + binary +
                  "'; times > '" + result + "'; exec sleep 600");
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
    if (c != '!') return r;

    const double tmuxBefore = pane.serverCpu();
    const auto start = Clock::now();
    sendHonouringXoff(master, s.h19, r);
    r.ok = pane.waitFor(kMarker, 600000, 5);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.terminal = pane.serverCpu() - tmuxBefore;

    pane.keys({"C-]", "c"});
    pane.waitFor("Drovik-MS>", 5000);
    pane.keys({"exit", "Enter"});
    r.ok = childTimes(result, &r.user, &r.system, 10000) && r.ok;
    if (log) {
        bool complete = false;
        *log = readLog(dir + "/BENCH.LOG", &complete);
        r.ok = complete && r.ok;
    }
    close(held);
    close(master);
    return r;
}

Result runCat(const std::string& dir, const Streams& s) {
    Result r;
    const std::string file = dir + "/ansi.txt";
    std::ofstream(file, std::ios::binary) << s.ansi;
    const std::string result = dir + "/cat.times";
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

void print(const char* name, const Result& r, double megabytes, size_t characters) {
    const double cpu = r.user + r.system;
    std::printf(
        "%-12s %9.0f characters per second  %6.2f s  CPU s per MB: %s %.4f (user %.4f, system "
        "%.4f), tmux %.4f\n",
        name, static_cast<double>(characters) / r.seconds, r.seconds,
        std::strcmp(name, "cat") == 0 ? "cat" : "program", cpu / megabytes, r.user / megabytes,
        r.system / megabytes, r.terminal / megabytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DROVIK_BINARY [megabytes]\n", argv[0]);
        return 2;
    }
    const std::string binary = std::filesystem::absolute(argv[1]);
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 20.0;
    const size_t size = static_cast<size_t>(megabytes * 1024 * 1024);
    if (std::system("tmux -V > /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "terminal-bench needs tmux\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/drovik-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const Streams s = makeStreams(size);

    const Result connect = runConnect(binary, dir, s, Run::kModeLine);
    const Result plain = runConnect(binary, dir, s, Run::kNoModeLine);
    std::string log;
    const Result logged = runConnect(binary, dir, s, Run::kLogged, &log);
    const Result cat = runCat(dir, s);
    std::filesystem::remove_all(dir);

    std::printf("terminal: %.1f MB, %lld lines of text and Heath-19 sequences, tmux pane 80x25\n",
                megabytes, s.lines);
    if (!connect.ok || !plain.ok || !logged.ok || !cat.ok) {
        std::fprintf(stderr,
                     "a run did not finish (CONNECT %s, without the mode line %s, with the log "
                     "%s, cat %s)\n",
                     connect.ok ? "finished" : "FAILED", plain.ok ? "finished" : "FAILED",
                     logged.ok ? "finished" : "FAILED", cat.ok ? "finished" : "FAILED");
        return 1;
    }
    print("CONNECT", connect, megabytes, s.h19.size());
    print("no mode line", plain, megabytes, s.h19.size());
    print("logged", logged, megabytes, s.h19.size());
    print("cat", cat, megabytes, s.h19.size());
    std::printf(
        "CONNECT held the remote with XOFF %lld times (%.2f s), without the mode line %lld "
        "times (%.2f s)\n",
        connect.holds, connect.heldSeconds, plain.holds, plain.heldSeconds);
    std::printf("CONNECT takes %.2f times as long as cat, %.2f times without the mode line\n",
                connect.seconds / cat.seconds, plain.seconds / cat.seconds);
    // The stream holds no ESC [ sequence and no byte with bit 7 set, so the terminal
    // shows, and logs, exactly what the remote sent.
    size_t same = 0;
    while (same < log.size() && same < s.h19.size() && log[same] == s.h19[same]) ++same;
    if (same != s.h19.size() || log.size() != s.h19.size()) {
        std::printf("the session log LOST characters: %zu bytes of %zu, the first wrong at %zu\n",
                    log.size(), s.h19.size(), same);
        return 1;
    }
    std::printf("the session log holds every byte the remote sent (held with XOFF %lld times)\n",
                logged.holds);
    return 0;
}
