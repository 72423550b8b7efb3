// The lock file that the serial programs of this system respect besides flock: a
// file LCK..NAME in the lock directory (/var/lock), NAME the last part of the device's
// real path (LCK..ttyUSB0), holding the owner's process ID as ten ASCII characters,
// right-aligned, and a newline. It is taken only where the directory is writable; a
// lock whose process has gone is removed, one whose process lives is respected.
#pragma once

#include <cstddef>

/// Room for the path of a lock file.
constexpr size_t kLockPathSize = 1100;

/// The lock file a device holds.
struct UucpLock {
    char path[kLockPathSize] = {};  ///< the lock file taken; empty while none is held
};

enum class LockStatus {
    kTaken,       ///< the lock file is ours
    kNotUsed,     ///< the directory is not writable (or missing): no lock file is used
    kHeld,        ///< a process that still runs holds it (`holder`)
    kUnreadable,  ///< the lock file names no process (it may be being written)
    kStuck,       ///< its process has ended, but the file cannot be removed (`error`)
};
struct LockAttempt {
    LockStatus status;
    long holder = 0;                ///< the process the lock file names
    int error = 0;                  ///< kStuck: why the file could not be removed
    char file[kLockPathSize] = {};  ///< the lock file looked at
};

/// The lock file's name for `device`: "LCK.." and the last part of its path, links
/// followed so that every name of one device has one lock ("LCK..ttyUSB0").
void uucpLockName(const char* device, char* name, size_t size);
/// Takes the lock file of `device` in `directory`, written whole in one step (a
/// file of its own linked to the lock's name). A lock file whose process has ended
/// (or names this process) is removed first.
LockAttempt uucpLockTake(UucpLock& lock, const char* directory, const char* device);
/// Removes the lock file when it still names this process; nothing when none is held.
void uucpLockRelease(UucpLock& lock);
/// For a fatal-signal path: removes the lock file held, with nothing but unlink().
void uucpLockReleaseForSignal(const UucpLock& lock);
/// One line on why `attempt` did not take the lock, for "?Cannot open ...: <why>".
void uucpLockRefusal(const LockAttempt& attempt, char* why, size_t size);
