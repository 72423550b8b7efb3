// Values kept from start-up: the system version and the environment values the
// program reads once (PATH, COMSPEC), and the drive current at start-up.
#pragma once

#include <cstdint>

/// 0 for MS-DOS 1 (DROVIK_DOS=1), otherwise 2.
extern uint8_t dosMajorVersion;
/// PATH, up to 99 characters; entries separated by ':' on this host. A longer PATH keeps
/// as many of its first directories as fit whole.
extern char pathValue[100];
/// COMSPEC, up to 42 characters; when unset (or empty, or longer), $SHELL, else /bin/sh.
extern char comspecValue[43];
/// The switch character of the command interpreter's options: '-', as the host's shells
/// take them ("sh -c line").
extern char switchChar;
/// The default drive when the program started, 1 = A.
extern uint8_t startupDrive;

/// Reads DROVIK_DOS, PATH and COMSPEC from the environment.
void loadSystemValues();
