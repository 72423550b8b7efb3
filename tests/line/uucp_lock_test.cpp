// The lock file other serial programs respect: taken in the conventional form, a
// stale one (its process gone) replaced, a live one (or one that names no process)
// respected, and removed by its owner only.
#include "line/uucp_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/pty_harness.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string lockText(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

/// A process ID that no process has: a child that has ended and been collected.
long endedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string binaryPid(int pid) { return std::string(reinterpret_cast<const char*>(&pid), 4); }

TEST(UucpLock, NamedAfterTheDevicesRealPath) {
    TempDir dir;
    const std::string device = dir.write("ttyUSB3", "");
    ASSERT_EQ(symlink(device.c_str(), (dir.path() + "/by-id-board").c_str()), 0);
    char name[256];
    for (const std::string& path : {device, dir.path() + "/by-id-board"}) {
        uucpLockName(path.c_str(), name, sizeof name);
        EXPECT_EQ(std::string(name), "LCK..ttyUSB3") << path;
    }
    uucpLockName("/dev/no-such-tty9", name, sizeof name);  // not there: its own name
    EXPECT_EQ(std::string(name), "LCK..no-such-tty9");
}

// What a lock file already there (or none) makes of a take, and what the directory
// holds after it.
TEST(UucpLock, TakesFreeAndStaleLocksRespectsLiveOnes) {
    const long ended = endedProcess();
    const long live = getppid();
    struct Case {
        const char* what;
        bool present;
        std::string before;  // the lock file's contents, when present
        LockStatus status;
        long holder;
    } cases[] = {
        {"none", false, "", LockStatus::kTaken, 0},
        {"stale", true, lockText(ended), LockStatus::kTaken, 0},
        {"stale, binary form", true, binaryPid(static_cast<int>(ended)), LockStatus::kTaken, 0},
        {"this process's own, left over", true, lockText(getpid()), LockStatus::kTaken, 0},
        {"live", true, lockText(live), LockStatus::kHeld, live},
        {"live, unpadded", true, std::to_string(live) + "\n", LockStatus::kHeld, live},
        {"live, binary form", true, binaryPid(static_cast<int>(live)), LockStatus::kHeld, live},
        {"empty", true, "", LockStatus::kUnreadable, 0},
        {"garbled", true, "  12x4\n", LockStatus::kUnreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string device = dir.write("ttyUSB0", "");
        const std::string file = dir.path() + "/LCK..ttyUSB0";
        if (c.present) dir.write("LCK..ttyUSB0", c.before);
        UucpLock lock;
        const LockAttempt attempt = uucpLockTake(lock, dir.path().c_str(), device.c_str());
        EXPECT_EQ(attempt.status, c.status);
        if (c.holder != 0) {
            EXPECT_EQ(attempt.holder, c.holder);
        }
        if (c.status == LockStatus::kTaken) {
            EXPECT_EQ(std::string(lock.path), file);
            EXPECT_EQ(readFile(file), lockText(getpid()));
            struct stat st;
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            uucpLockRelease(lock);
            EXPECT_FALSE(exists(file));
        } else {
            EXPECT_EQ(std::string(lock.path), "");
            EXPECT_EQ(readFile(file), c.before);  // another's lock is never touched
            EXPECT_EQ(std::string(attempt.file), file);
        }
        EXPECT_FALSE(exists(dir.path() + "/LTMP." + std::to_string(getpid())));
    }
}

TEST(UucpLock, RefusalNamesTheHolder) {
    LockAttempt held{LockStatus::kHeld, 4321};
    std::snprintf(held.file, sizeof held.file, "/var/lock/LCK..ttyUSB0");
    char why[300];
    uucpLockRefusal(held, why, sizeof why);
    EXPECT_STREQ(why, "locked by process 4321 (/var/lock/LCK..ttyUSB0)");
}

TEST(UucpLock, UnusedWhereTheDirectoryIsNotWritable) {
    TempDir dir;
    const std::string device = dir.write("ttyS0", "");
    UucpLock lock;
    EXPECT_EQ(uucpLockTake(lock, "/nonexistent/locks", device.c_str()).status,
              LockStatus::kNotUsed);
    EXPECT_EQ(std::string(lock.path), "");
    uucpLockRelease(lock);  // nothing held: nothing happens
}

// A lock that another program took after ours was found stale stays its own.
TEST(UucpLock, ReleaseLeavesAnotherProgramsLock) {
    TempDir dir;
    const std::string device = dir.write("ttyACM0", "");
    UucpLock lock;
    ASSERT_EQ(uucpLockTake(lock, dir.path().c_str(), device.c_str()).status, LockStatus::kTaken);
    const std::string other = lockText(getppid());
    dir.write("LCK..ttyACM0", other);
    uucpLockRelease(lock);
    EXPECT_EQ(readFile(dir.path() + "/LCK..ttyACM0"), other);
}

}  // namespace
