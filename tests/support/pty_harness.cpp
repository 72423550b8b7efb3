/*
 * Runs child programs for tests either on a pseudo-terminal or with plain pipes, and both ways
 * build the argument and environment arrays before the fork. On the terminal, all output passes
 * through one read step into one buffer, and a mark in that buffer shows how far the waits have
 * matched. The child is collected once and its status kept, so later calls answer from the stored
 * value.
 */
#include "support/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

// The steady clock does not move when the system time is set, so deadlines made from it hold.
long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The equals sign must follow the name directly: PATH matches PATH=/bin but not PATHEXT=x. The
// size test keeps the index of that sign in range.
bool hasName(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

// The order decides what wins: inherited entries, then removals, then settings, so a name in both
// unsetEnv and env ends up set. Each setting first drops earlier entries of its name, so of A=1
// and A=2 in env only A=2 reaches the child.
std::vector<std::string> childEnvironment(const PtyOptions& o) {
    std::vector<std::string> env;
    if (!o.cleanEnv)
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    auto remove = [&env](const std::string& name) {
        std::erase_if(env, [&](const std::string& entry) { return hasName(entry, name); });
    };
    for (const std::string& name : o.unsetEnv) remove(name);
    for (const std::string& set : o.env) {
        size_t eq = set.find('=');
        if (eq != std::string::npos) remove(set.substr(0, eq));
        env.push_back(set);
    }
    return env;
}

// The pointers lead into the strings themselves, so the vector must neither change nor go while
// the result is in use. execve finds the end of the list by the null pointer.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The program, its arguments and its environment as execve takes them, made before
// the fork.
struct ChildCommand {
    // The program's path also serves as argv[0]. args must be complete before its pointers are
    // taken, since an insertion can move the strings.
    explicit ChildCommand(const PtyOptions& o) : args{o.binary}, env(childEnvironment(o)) {
        args.insert(args.end(), o.args.begin(), o.args.end());
        argv = pointers(args);
        envp = pointers(env);
    }
    [[noreturn]] void exec();

    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void childFail(const char* what) {
    const char* err = strerror(errno);
    ssize_t ignored = ::write(2, what, strlen(what));
    ignored = ::write(2, ": ", 2);
    ignored = ::write(2, err, strlen(err));
    ignored = ::write(2, "\n", 1);
    (void)ignored;
    // _exit skips the exit handlers and the flushing of stdio buffers, which the child has only as
    // copies of the parent's.
    _exit(127);
}

// execve returns only when it fails, so the line after it needs no test.
void ChildCommand::exec() {
    execve(argv[0], argv.data(), envp.data());
    childFail("execve");
}

}  // namespace

// The end is recognised by both output pipes closing, not by the process ending: a background
// process that keeps one open makes the run last until the time-out. A run that could not be set
// up returns -1 as well, the same value as a time-out.
CapturedRun runCaptured(const PtyOptions& o, int timeoutMs) {
    CapturedRun run;
    ChildCommand command(o);
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    // The input goes into the pipe before the program starts: it is far smaller than
    // the pipe holds, so the write never waits for the reader.
    int inPipe[2] = {-1, -1};
    if (!o.input.empty()) {
        if (pipe2(inPipe, O_CLOEXEC) != 0 ||
            write(inPipe[1], o.input.data(), o.input.size()) != ssize_t(o.input.size()))
            return run;
        close(inPipe[1]);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = inPipe[0] >= 0 ? inPipe[0] : open("/dev/null", O_RDONLY);
        // dup2 makes descriptors without the close-on-exec flag, so 0, 1 and 2 stay open in the
        // program while the pipe ends they were copied from close.
        if (in < 0 || dup2(in, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0)
            childFail("redirect");
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) childFail("chdir");
        command.exec();
    }
    if (inPipe[0] >= 0) close(inPipe[0]);
    // The parent must drop its copies of the write ends: while it holds one, read never reports
    // the end of that pipe.
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    const long long deadline = nowMs() + timeoutMs;
    // After a failed fork there is nothing to read, so the loop is skipped.
    int openPipes = pid > 0 ? 2 : 0;
    while (openPipes > 0 && nowMs() < deadline) {
        if (poll(fds, 2, static_cast<int>(deadline - nowMs())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll passes over a negative descriptor, so an ended pipe no longer wakes the
                // loop while the other is still read. The descriptor itself is closed after the
                // loop, through outPipe and errPipe.
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (pid < 0) return run;
    // A pipe still open here means that the program did not finish in time, and without the signal
    // the waitpid below could block for as long as it runs.
    if (openPipes > 0) ::kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A program ended by signal 11 gives 128 + 11 = 139. After a time-out the status stays -1, so
    // our own SIGKILL does not show up as 137.
    if (openPipes == 0)
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return run;
}

PtyProcess::~PtyProcess() {
    kill();
    if (master_ >= 0) close(master_);
}

// An object runs one program in its life: pid_ is kept after the child ends, so a second start is
// refused even then. A start that failed to fork may be tried again.
bool PtyProcess::start(const PtyOptions& o) {
    if (pid_ > 0) {
        error_ = "already started";
        return false;
    }
    if (o.binary.empty()) {
        error_ = "no program given";
        return false;
    }
    ChildCommand command(o);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(o.rows);
    ws.ws_col = static_cast<unsigned short>(o.columns);
    int master = -1;
    // forkpty makes the slave the child's controlling terminal and its descriptors 0, 1 and 2,
    // which is why the raw mode below is set through descriptor 0.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        error_ = std::string("forkpty: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        if (o.raw) {
            termios t;
            if (tcgetattr(0, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(0, TCSANOW, &t);
            }
        }
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) childFail("chdir");
        command.exec();
    }
    master_ = master;
    // A child started later must not inherit the master, or it would keep this terminal open after
    // closeTerminal.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    exited_ = false;
    eof_ = false;
    output_.clear();
    mark_ = 0;
    return true;
}

bool PtyProcess::write(std::string_view keys) {
    if (master_ < 0 || eof_) return false;
    while (!keys.empty()) {
        ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pump(10);  // the program is not reading; let its output move meanwhile
            continue;
        }
        if (n <= 0) return false;
        keys.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// True also covers a wait that brought nothing; false means that the terminal ended or poll
// failed. The loops that call this ignore the result and test eof_ and their own deadline.
bool PtyProcess::pump(int ms) {
    if (master_ < 0 || eof_) return false;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n));
            // Take what else is already there without waiting.
            pollfd q{master_, POLLIN, 0};
            if (poll(&q, 1, 0) > 0 && (q.revents & POLLIN)) continue;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // EIO: every holder of the terminal's other side has closed it.
        eof_ = true;
        return false;
    }
}

// The search begins at the mark again after each read, so a text split over two reads is still
// found whole. A text of 4 bytes found at 10 moves the mark to 14; a failed wait leaves it where
// it was.
bool PtyProcess::waitFor(std::string_view text, int timeoutMs) {
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        size_t at = output_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        // Tested only after the search, so a text that came with the last bytes before the
        // terminal closed still counts.
        long long left = deadline - nowMs();
        if (left <= 0 || eof_) return false;
        pump(static_cast<int>(left));
    }
}

void PtyProcess::readFor(int ms) {
    long long deadline = nowMs() + ms;
    for (;;) {
        long long left = deadline - nowMs();
        if (left <= 0 || eof_) return;
        pump(static_cast<int>(left));
    }
}

// A child can be collected only once, so the result is kept in exited_ and status_. Without `wait`
// the call returns at once, false while the child runs.
bool PtyProcess::reap(bool wait) {
    if (pid_ <= 0 || exited_) return exited_;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &st, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }
    return exited_;
}

// On time-out the child is left running, so the test can wait again or kill it. Once it has ended,
// the drain of late output may add about 200 ms to the time given.
int PtyProcess::waitExit(int timeoutMs) {
    long long deadline = nowMs() + timeoutMs;
    while (!reap(false)) {
        long long left = deadline - nowMs();
        if (left <= 0) return -1;
        // Keep reading so that a program blocked on a full terminal can go on.
        if (eof_) {
            // With no terminal left to read, an empty poll serves as a short sleep between looks
            // at the child.
            pollfd none{-1, 0, 0};
            poll(&none, 0, static_cast<int>(left < 20 ? left : 20));
        } else {
            // Slices of at most 20 ms bring the loop back to reap soon after the child ends, even
            // if it ends silently while another process holds the terminal.
            pump(static_cast<int>(left < 20 ? left : 20));
        }
    }
    // Take the output still on its way, unless something else holds the terminal.
    long long drainEnd = nowMs() + 200;
    while (!eof_ && nowMs() < drainEnd) pump(20);
    return status_;
}

// Setting eof_ makes the waits stop reading, and master_ at -1 keeps the destructor from closing
// the descriptor again.
void PtyProcess::closeTerminal() {
    if (master_ >= 0) close(master_);
    master_ = -1;
    eof_ = true;
}

void PtyProcess::kill() {
    // Once collected, the pid may belong to another process, so it must not be signalled any more.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/drovik-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy. If
    // it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
    std::filesystem::path full = std::filesystem::path(path_) / name;
    std::error_code ec;
    std::filesystem::create_directories(full.parent_path(), ec);
    std::ofstream f(full, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return full.string();
}

std::string visible(std::string_view bytes) {
    std::string out;
    // As unsigned char the byte E9 is 233 and prints as two digits; a negative value would be
    // widened and print as more.
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\a':
                out += "\\a";
                break;
            case 27:
                out += "\\e";
                break;
            // Doubled so that a backslash and an e in the output cannot be mistaken for the escape
            // character.
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 32 || c > 126) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}
