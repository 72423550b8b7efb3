#include "line/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/retry.h"

namespace {

// A lock file's contents are a few bytes; anything longer is no lock file of ours.
constexpr int kLockFileMax = 64;

// The process a lock file names: ten ASCII characters (digits right-aligned after
// blanks) and a newline, or, as older programs wrote it, the ID as a 4-byte binary
// integer. 0 when it names none.
long parseHolder(const char* text, int n) {
    if (n == static_cast<int>(sizeof(int)) && !std::isdigit(static_cast<unsigned char>(text[3])) &&
        text[3] != '\n') {
        int binary;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    int i = 0;
    while (i < n && text[i] == ' ') ++i;
    long pid = 0;
    int digits = 0;
    for (; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        if (pid > INT_MAX / 10) return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    while (i < n && (text[i] == '\n' || text[i] == ' ')) ++i;
    return digits > 0 && i == n ? pid : 0;
}

// The process the lock file `path` names; -1 when the file is not there (removed
// meanwhile), 0 when it names none.
long readHolder(const char* path) {
    const int fd = retryEintr([&] { return open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    char text[kLockFileMax];
    const ssize_t n = retryEintr([&] { return read(fd, text, sizeof text); });
    close(fd);
    return n > 0 && n < kLockFileMax ? parseHolder(text, static_cast<int>(n)) : 0;
}

// Whether process `pid` still runs: one that exists but belongs to another user
// (EPERM) does.
bool processRuns(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// Writes this process's lock text into a new file `temp`; false when it cannot.
bool writeLockText(const char* temp) {
    int fd = -1;
    for (int tries = 0; tries < 2 && fd < 0; ++tries) {
        fd = retryEintr(
            [&] { return open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); });
        if (fd < 0 && errno == EEXIST) unlink(temp);  // left by an earlier run of this ID
    }
    if (fd < 0) return false;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    const bool whole = retryEintr([&] { return write(fd, text, static_cast<size_t>(n)); }) == n;
    fchmod(fd, 0644);  // readable by the other programs, whatever the umask
    if (close(fd) != 0 || !whole) {
        unlink(temp);
        return false;
    }
    return true;
}

}  // namespace

void uucpLockName(const char* device, char* name, size_t size) {
    char* real = realpath(device, nullptr);
    const char* path = real != nullptr ? real : device;
    const char* slash = std::strrchr(path, '/');
    std::snprintf(name, size, "LCK..%s", slash != nullptr ? slash + 1 : path);
    std::free(real);
}

LockAttempt uucpLockTake(UucpLock& lock, const char* directory, const char* device) {
    LockAttempt result{LockStatus::kNotUsed};
    lock.path[0] = '\0';
    if (access(directory, W_OK | X_OK) != 0) return result;
    char name[256];
    uucpLockName(device, name, sizeof name);
    char temp[kLockPathSize];
    std::snprintf(result.file, sizeof result.file, "%s/%s", directory, name);
    std::snprintf(temp, sizeof temp, "%s/LTMP.%ld", directory, static_cast<long>(getpid()));
    if (!writeLockText(temp)) return result;
    // The lock file appears whole, or not at all: a program reading it never sees it
    // half written. A lock of an ended process is removed and the link made again.
    for (int tries = 0; tries < 3; ++tries) {
        if (link(temp, result.file) == 0) {
            unlink(temp);
            std::snprintf(lock.path, sizeof lock.path, "%s", result.file);
            result.status = LockStatus::kTaken;
            return result;
        }
        if (errno != EEXIST) break;  // a file system without links, or no room
        const long holder = readHolder(result.file);
        if (holder < 0) continue;  // removed meanwhile
        result.holder = holder;
        if (holder == 0) {
            result.status = LockStatus::kUnreadable;
            break;
        }
        if (holder != getpid() && processRuns(holder)) {
            result.status = LockStatus::kHeld;
            break;
        }
        if (unlink(result.file) != 0 && errno != ENOENT) {
            result.status = LockStatus::kStuck;
            result.error = errno;
            break;
        }
    }
    unlink(temp);
    if (result.status == LockStatus::kNotUsed) result.file[0] = '\0';
    return result;
}

void uucpLockRelease(UucpLock& lock) {
    if (lock.path[0] == '\0') return;
    // Another program may have found it stale and taken it since: that one is left.
    if (readHolder(lock.path) == getpid()) unlink(lock.path);
    lock.path[0] = '\0';
}

void uucpLockReleaseForSignal(const UucpLock& lock) {
    if (lock.path[0] != '\0') unlink(lock.path);
}

void uucpLockRefusal(const LockAttempt& attempt, char* why, size_t size) {
    switch (attempt.status) {
        case LockStatus::kHeld:
            std::snprintf(why, size, "locked by process %ld (%s)", attempt.holder, attempt.file);
            break;
        case LockStatus::kUnreadable:
            std::snprintf(why, size, "locked (%s names no process)", attempt.file);
            break;
        case LockStatus::kStuck:
            std::snprintf(why, size, "the lock %s of ended process %ld cannot be removed: %s",
                          attempt.file, attempt.holder, std::strerror(attempt.error));
            break;
        case LockStatus::kTaken:
        case LockStatus::kNotUsed:
            std::snprintf(why, size, "not locked");
            break;
    }
}
