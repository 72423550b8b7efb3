// Values kept from start-up: the system version and the environment values the
// program reads once (PATH, COMSPEC, where the user's start-up file and the lock files
// are), and the drive current at start-up.
#pragma once

#include <cstdint>

/// 0 for MS-DOS 1 (DROVIK_DOS=1), otherwise 2.
extern uint8_t dosMajorVersion;
/// Room for PATH and its NUL. A Linux PATH is often far longer than the 99 characters
/// an MS-DOS one held, and a program found only in a directory past them could not be
/// run, so PATH gets the room of a long Linux value.
constexpr int kPathValueSize = 1024;
/// PATH, up to kPathValueSize - 1 characters; entries separated by ':' on this host. A
/// longer PATH keeps as many of its first directories as fit whole.
extern char pathValue[kPathValueSize];
/// COMSPEC, up to 42 characters; when unset (or empty, or longer), $SHELL, else /bin/sh.
extern char comspecValue[43];
/// The switch character of the command interpreter's options: '-', as the host's shells
/// take them ("sh -c line").
extern char switchChar;
/// The default drive when the program started, 1 = A.
extern uint8_t startupDrive;

/// True when DROVIK_NAMES is "long": file names as typed instead of 8.3 names.
extern bool longNamesFromEnvironment;

/// Room for a directory named by the environment, and its NUL.
constexpr int kDirectoryValueSize = 1024;
/// The directory of the user's own start-up file: $XDG_CONFIG_HOME/drovik when
/// XDG_CONFIG_HOME is an absolute path, else $HOME/.config/drovik; empty when neither
/// is known (or the path would not fit).
extern char userConfigDirectory[kDirectoryValueSize];
/// The directory of the lock files that serial programs respect (LCK..ttyUSB0):
/// DROVIK_LOCK_DIR when set and not empty, else /var/lock.
extern char lockDirectory[kDirectoryValueSize];

/// Reads DROVIK_DOS, DROVIK_NAMES, PATH, COMSPEC, the user's configuration directory and the lock
/// directory from the environment.
void loadSystemValues();

/// The value of the environment variable `name`; nullptr when it is not set.
const char* environmentValue(const char* name);
/// Sets the environment variable `name` to `value` for this process and the programs
/// it runs.
void setEnvironmentValue(const char* name, const char* value);
/// Ends the process with `status`, running what was registered to run at exit.
[[noreturn]] void endProcess(int status);
