#include "host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How long a stopped program may take to end after SIGTERM before it gets SIGKILL.
constexpr int kStopGraceMs = 1000;

/// The argument vector as the system wants it, pointing into `args`.
std::vector<char*> argumentVector(const std::vector<std::string>& args) {
    std::vector<char*> v;
    v.reserve(args.size() + 1);
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

/// Spawn attributes and file actions, released together.
struct SpawnSetUp {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetUp() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        // The program starts with no signal blocked, whatever this thread blocks now
        // (handlers are reset by the system; what this program ignores stays ignored).
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
    }
    ~SpawnSetUp() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetUp(const SpawnSetUp&) = delete;
    SpawnSetUp& operator=(const SpawnSetUp&) = delete;
};

/// Starts the program; 0, or the errno of the failure.
int spawn(pid_t* pid, const std::string& path, const std::vector<std::string>& args,
          SpawnSetUp& s) {
    // Descriptors this program holds (the serial line, open files) stay here.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    std::vector<char*> argv = argumentVector(args);
    return posix_spawn(pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
}

ProcessOutcome collect(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {ProcessOutcome::Kind::kNotStarted, errno};
    }
    if (WIFSIGNALED(status)) return {ProcessOutcome::Kind::kSignalled, WTERMSIG(status)};
    return {ProcessOutcome::Kind::kExited, WEXITSTATUS(status)};
}

/// Makes this program's process group the terminal's foreground again (an interactive
/// shell that was killed may leave its own group there).
void takeForeground(pid_t group) {
    if (tcgetpgrp(0) == group) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(0, group);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

/// Ends the process group `pid` leads: SIGTERM, then SIGKILL after the grace time.
void stopGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    // A descriptor that becomes readable when the process ends (no wrapper in this C
    // library that C++ can link).
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, kStopGraceMs);
        } while (r < 0 && errno == EINTR);
        ended = r > 0;
        close(pidfd);
    }
    if (!ended) kill(-pid, SIGKILL);
}

}  // namespace

namespace {

/// Runs the program in this program's process group, with the descriptors `s` sets up,
/// and waits for it; this program keeps or takes back the terminal's foreground.
ProcessOutcome runInGroup(const std::string& path, const std::vector<std::string>& args,
                          SpawnSetUp& s) {
    const pid_t group = getpgrp();
    const bool foreground = isatty(0) && tcgetpgrp(0) == group;
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (int e = spawn(&pid, path, args, s)) return {ProcessOutcome::Kind::kNotStarted, e};
    ProcessOutcome outcome = collect(pid);
    if (foreground) takeForeground(group);
    return outcome;
}

}  // namespace

ProcessOutcome runProcess(const std::string& path, const std::vector<std::string>& args) {
    SpawnSetUp s;
    return runInGroup(path, args, s);
}

ProcessOutcome runProcessOnLine(const std::string& path, const std::vector<std::string>& args,
                                int lineFd) {
    SpawnSetUp s;
    // Standard error first, while descriptor 1 is still the console.
    posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    posix_spawn_file_actions_adddup2(&s.actions, lineFd, 0);
    posix_spawn_file_actions_adddup2(&s.actions, lineFd, 1);
    return runInGroup(path, args, s);
}

ProcessOutcome runCapturedProcess(const std::string& path, const std::vector<std::string>& args,
                                  const CaptureHooks& hooks, bool* stopped) {
    if (stopped) *stopped = false;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {ProcessOutcome::Kind::kNotStarted, errno};
    if (pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        close(out[0]);
        close(out[1]);
        return {ProcessOutcome::Kind::kNotStarted, e};
    }
    SpawnSetUp s;
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&s.actions, err[1], 2);
    pid_t pid = -1;
    const int e = spawn(&pid, path, args, s);
    close(out[1]);
    close(err[1]);
    int fds[2] = {out[0], err[0]};
    if (e != 0) {
        closeFd(fds[0]);
        closeFd(fds[1]);
        return {ProcessOutcome::Kind::kNotStarted, e};
    }
    int watch = hooks.onWatch ? hooks.watchFd : -1;
    char buffer[4096];
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {watch, POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0) continue;
            ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                if (hooks.output) hooks.output(i == 1, buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeFd(fds[i]);
            }
        }
        if (watch < 0 || p[2].revents == 0) continue;
        const WatchAnswer answer = hooks.onWatch();
        if (answer == WatchAnswer::kStopProgram) {
            if (stopped) *stopped = true;
            closeFd(fds[0]);
            closeFd(fds[1]);
            stopGroup(pid);
        } else if (answer == WatchAnswer::kStopWatching ||
                   (p[2].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            watch = -1;  // it can only report the same again
        }
    }
    closeFd(fds[0]);
    closeFd(fds[1]);
    return collect(pid);
}
