/*
 * Runs a test body in a forked child and reports how it ended. The child sets up its descriptors
 * and environment before the body runs; the parent alternates between collecting output and
 * checking for the child's end, until it is reaped or the time-out kills it.
 */
#include "support/forked_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {
long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

ChildOutcome runForked(const std::function<int()>& body, const ChildOptions& options) {
    ChildOutcome result;
    int out[2] = {-1, -1};
    // Without a pipe no child is started, and the default outcome comes back: not exited, code -1.
    if (options.stdoutFd < 0 && pipe2(out, O_CLOEXEC) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        if (options.ownProcessGroup) setpgid(0, 0);
        int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(options.stdoutFd >= 0 ? options.stdoutFd : out[1], 1);
        for (const std::string& e : options.env) {
            size_t eq = e.find('=');
            std::string name = e.substr(0, eq);
            // The '=' as last character means an empty value: "TERM=" removes TERM, while
            // "TERM=vt100" sets it.
            if (eq == e.size() - 1)
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, so a body
        // using stdio must flush its own output.
        _exit(body());
    }
    // While the parent held this write end, its reads would not see the end of the output.
    if (out[1] >= 0) close(out[1]);
    if (options.whileRunning) options.whileRunning(pid);
    // The time-out starts once whileRunning has returned.
    long long deadline = nowMs() + options.timeoutMs;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (out[0] >= 0) {
            pollfd p{out[0], POLLIN, 0};
            // The short wait lets a silent child's end and the deadline be noticed as well.
            if (poll(&p, 1, 20) > 0) {
                char buf[4096];
                ssize_t n = read(out[0], buf, sizeof buf);
                if (n > 0)
                    result.output.append(buf, static_cast<size_t>(n));
                else {
                    // A child may close its output and run on, so the loop then just sleeps
                    // between checks.
                    close(out[0]);
                    out[0] = -1;
                }
            }
        } else {
            usleep(5000);
        }
        if (wait4(pid, &status, WNOHANG, &result.usage) == pid)
            reaped = true;
        else if (nowMs() > deadline) {
            // A child killed here shows both timedOut and SIGKILL as its signal.
            result.timedOut = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &result.usage);
            reaped = true;
        }
    }
    // Output may still sit in the pipe after the child was reaped.
    if (out[0] >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            result.output.append(buf, static_cast<size_t>(n));
        close(out[0]);
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}
