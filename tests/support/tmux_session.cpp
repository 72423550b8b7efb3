/*
 * Drives a private tmux server by running the tmux client once per request and reading back what
 * it prints. Requests pass through TmuxSession::tmux, which adds the socket and configuration
 * chosen by start, so start has to come first. The wait methods capture the screen about every 20
 * ms until it matches or a deadline passes. TmuxConnectTest builds on this: it starts the program
 * in the pane, types CONNECT and returns to the test once a typed character has come out at the
 * far end of the line.
 */
#include "support/tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Monotonic time, so a change of the system clock cannot shorten or stretch a deadline.
long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/// Runs a program, collecting its standard output; false when it fails or takes more
/// than five seconds.
bool runProgram(const std::vector<std::string>& argv, std::string* output) {
    int out[2];
    // The copies that dup2 makes do not inherit O_CLOEXEC, so descriptor 1 survives the exec while
    // both original pipe ends close.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(out[1], 1);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when the exec fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 makes the parent return false.
        _exit(127);
    }
    // While the parent held its own write end, read could not report end of file.
    close(out[1]);
    std::string text;
    long long deadline = nowMs() + 5000;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // Recomputed on each pass, so the five seconds cover the whole run: after 1200 ms of
        // output the next poll waits at most 3800 ms.
        int left = static_cast<int>(deadline - nowMs());
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // Reaps the child. One ended by the SIGKILL above has not exited normally, so the result is
    // false, though the text read so far is still handed out.
    waitpid(pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Leading blanks stay, so a character's position in the row is still its column.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

bool TmuxSession::available() { return runProgram({"tmux", "-V"}, nullptr); }

TmuxSession::~TmuxSession() {
    // The detached server does not end with the test process; it would live on as long as the
    // pane's command.
    if (started_) tmux({"kill-server"});
    if (!config_.empty()) unlink(config_.c_str());
}

bool TmuxSession::tmux(const std::vector<std::string>& args, std::string* output) {
    // Global options must stand before the tmux command. With -f the user's own configuration is
    // not read.
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, output);
}

bool TmuxSession::start(const std::vector<std::string>& argv, int rows, int columns,
                        int historyLines) {
    // The process id separates test programs running in parallel, the counter separates sessions
    // within one: the second session of process 4711 uses "drovik-test-4711-2".
    static int counter = 0;
    socket_ = "drovik-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    char name[] = "/tmp/drovik-tmux-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    // Stored before the write is checked, so the destructor removes the file even when start fails
    // below.
    config_ = name;
    // A status line would take a row from the pane, and a non-zero escape-time would delay a lone
    // ESC. The history limit applies to panes created later, so it has to be in place before
    // new-session.
    const std::string settings = "set -g status off\nset -g escape-time 0\nset -g history-limit " +
                                 std::to_string(historyLines) + "\n";
    bool written =
        write(fd, settings.data(), settings.size()) == static_cast<ssize_t>(settings.size());
    close(fd);
    if (!written) return false;
    rows_ = rows;
    // A detached session has no client to take its size from, hence -x and -y. "--" keeps options
    // inside argv, such as env's -u, from being read by tmux.
    std::vector<std::string> args = {
        "new-session",        "-d", "-s", "t", "-x", std::to_string(columns), "-y",
        std::to_string(rows), "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    started_ = tmux(args);
    return started_;
}

bool TmuxSession::resize(int rows, int columns) {
    if (!tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y",
               std::to_string(rows)}))
        return false;
    // Changed after tmux has accepted the size, because screen() returns exactly this many rows.
    rows_ = rows;
    return true;
}

std::vector<std::string> TmuxSession::history() {
    std::string size;
    tmux({"display-message", "-p", "-t", "t", "#{history_size}"}, &size);
    int lines = std::atoi(size.c_str());
    std::vector<std::string> rows;
    // A failed query leaves the text empty, which atoi turns into 0, so it also ends here.
    if (lines <= 0) return rows;
    std::string text;
    // Negative line numbers lie above the visible screen: with three lines of history, -3 is the
    // oldest and -1 the newest.
    tmux({"capture-pane", "-p", "-t", "t", "-S", std::to_string(-lines), "-E", "-1"}, &text);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        rows.push_back(trimmed(text.substr(pos, end - pos)));
        // A final newline adds no empty row: after "a\nb\n" the position equals the size and the
        // loop ends with two rows.
        pos = end + 1;
    }
    return rows;
}

std::string TmuxSession::query(const std::vector<std::string>& args) {
    std::string text;
    tmux(args, &text);
    return text;
}

std::vector<std::string> TmuxSession::screen() {
    std::string text;
    tmux({"capture-pane", "-p", "-t", "t"}, &text);
    std::vector<std::string> rows;
    size_t pos = 0;
    while (pos < text.size() && static_cast<int>(rows.size()) < rows_) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        rows.push_back(trimmed(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    // Short or failed captures are filled with empty rows, so callers can rely on the count.
    rows.resize(static_cast<size_t>(rows_));
    return rows;
}

std::string TmuxSession::rowWithAttributes(int row) {
    std::string text;
    tmux({"capture-pane", "-p", "-e", "-t", "t", "-S", std::to_string(row), "-E",
          std::to_string(row)},
         &text);
    return text;
}

std::pair<int, int> TmuxSession::cursor() {
    std::string text;
    if (!tmux({"display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}, &text))
        return {-1, -1};
    int row = -1, column = -1;
    if (std::sscanf(text.c_str(), "%d %d", &row, &column) != 2) return {-1, -1};
    return {row, column};
}

// The screen is read before the clock is checked, so even a time-out of 0 gets one look. Text is
// sought within single rows; text wrapped across two is not found.
bool TmuxSession::waitForText(const std::string& text, int timeoutMs) {
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        for (const std::string& row : screen())
            if (row.find(text) != std::string::npos) return true;
        if (nowMs() > deadline) return false;
        usleep(20000);
    }
}

bool TmuxSession::waitForScreen(const std::vector<std::string>& rows, int timeoutMs) {
    // Brought into the form screen() returns, since the vectors are compared whole: two rows given
    // for a pane of 25 gain 23 empty ones.
    std::vector<std::string> want = rows;
    want.resize(static_cast<size_t>(rows_));
    for (std::string& r : want) r = trimmed(r);
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (screen() == want) return true;
        if (nowMs() > deadline) return false;
        usleep(20000);
    }
}

// With -l the word "Enter" is typed as five letters; without it, as in sendKey, it is the key.
void TmuxSession::sendText(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }

void TmuxSession::sendKey(const std::string& key) { tmux({"send-keys", "-t", "t", key}); }

std::string TmuxSession::dump() {
    std::string s;
    int i = 0;
    for (const std::string& row : screen()) {
        char label[16];
        std::snprintf(label, sizeof label, "%2d|", i++);
        s += label + row + "\n";
    }
    return s;
}

// Has no trailing blank, because waitForRows compares it with a trimmed row.
const std::string TmuxConnectTest::kModeLine =
    " Esc chr: ^], Port: 1, Speed: 1200, Parity: None, Echo: Rem, Type ^]? for Help";

void TmuxConnectTest::SetUp() {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
}

void TmuxConnectTest::connectProgram(const std::string& binary, const Connect& how) {
    rows_ = how.rows;
    // Removes settings inherited from the developer's shell that could change the run. The entries
    // of how.env follow, so one that repeats a name here replaces its value.
    std::vector<std::string> argv = {"env",
                                     "-u",
                                     "DROVIK_CONSOLE",
                                     "-u",
                                     "DROVIK_DRIVES",
                                     "-u",
                                     "DROVIK_PRINTER",
                                     "-u",
                                     "DROVIK_DOS",
                                     "LANG=C.UTF-8",
                                     "LC_ALL=C.UTF-8",
                                     "DROVIK_PORT1=" + line_.devicePath(),
                                     "DROVIK_PORT2=/nonexistent/drovik-port2"};
    argv.insert(argv.end(), how.env.begin(), how.env.end());
    argv.push_back(binary);
    if (how.transparent) argv.push_back("--transparent");
    ASSERT_TRUE(t_.start(argv, how.rows, how.columns, 1000));
    ASSERT_TRUE(t_.waitForText("Drovik-MS>")) << t_.dump();
    bool modeLine = !how.transparent;
    for (const std::string& command : how.before) {
        t_.sendText(command);
        t_.sendKey("Enter");
        // Once off it stays off for this call. The match is exact, so the setting must be spelled
        // this way in `before`, or the wait below expects a mode line.
        modeLine = modeLine && command != "set mode-line off";
    }
    t_.sendText("connect");
    t_.sendKey("Enter");
    if (modeLine) {
        ASSERT_TRUE(t_.waitForText(kModeLine)) << t_.dump();
    }
    // The terminal runs once it sends what is typed.
    t_.sendText("!");
    // Receiving the character also takes it off the line, so the test's next read starts after it.
    ASSERT_EQ(line_.receive(1, 3000), "!") << t_.dump();
}

bool TmuxConnectTest::waitForRows(std::vector<std::string> rows, bool modeLine) {
    rows.resize(static_cast<size_t>(rows_));
    // Replaces whatever the caller gave for the bottom row, index 24 of 25.
    if (modeLine) rows.back() = kModeLine;
    return t_.waitForScreen(rows, 3000);
}
