#include "host/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/retry.h"

extern char** environ;

const char kDefaultPrinterFile[] = "PRN.TXT";

namespace {
int printerFd = -1;
pid_t printerChild = -1;
bool closeRegistered = false;

// At the end of the program the destination's descriptor is closed; a command then
// reads its end of input and finishes on its own, so the program does not wait for it.
void closeAtExit() {
    if (printerFd >= 0) close(printerFd);
    printerFd = -1;
    printerChild = -1;
}

// Starts `command` in the shell with its standard input reading from a pipe whose
// write end becomes the printer descriptor.
int spawnCommand(const char* command) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return rc;
    }
    printerFd = fds[1];
    printerChild = pid;
    return 0;
}

// A write to a command that has gone away must fail with EPIPE, not end the program:
// SIGPIPE is held back for the write and a signal it raised is taken off again.
ssize_t writeHoldingSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = retryEintr([&] { return write(fd, data, size); });
    int saved = errno;
    if (n < 0 && errno == EPIPE && !wasPending) {
        timespec zero{0, 0};
        retryEintr([&] { return sigtimedwait(&pipeSet, nullptr, &zero); });
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    errno = saved;
    return n;
}
}  // namespace

std::string printerDestination() {
    const char* value = std::getenv("DROVIK_PRINTER");
    if (!value || !*value) return kDefaultPrinterFile;
    return value;
}

int printerOpen() {
    if (printerFd >= 0) return 0;
    std::string destination = printerDestination();
    int rc = 0;
    if (destination[0] == '|') {
        rc = spawnCommand(destination.c_str() + 1);
    } else {
        int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0)
            rc = errno;
        else
            printerFd = fd;
    }
    if (rc == 0 && !closeRegistered) {
        closeRegistered = true;
        std::atexit(closeAtExit);
    }
    return rc;
}

int printerWrite(const void* data, size_t size) {
    int rc = printerOpen();
    if (rc != 0) return rc;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = writeHoldingSigpipe(printerFd, p, size);
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

bool printerOut(char c) { return printerWrite(&c, 1) == 0; }

bool printerIsOpen() { return printerFd >= 0; }

bool printerClose() {
    if (printerFd < 0) return true;
    bool ok = close(printerFd) == 0;
    printerFd = -1;
    if (printerChild > 0) {
        int status = 0;
        pid_t r = retryEintr([&] { return waitpid(printerChild, &status, 0); });
        ok = ok && r == printerChild && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        printerChild = -1;
    }
    return ok;
}
