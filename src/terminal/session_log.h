// The session log: LOG opens a log file, CLOSE closes it. While it is open, the
// terminal hands it every character it shows, which goes to the file in 128-byte
// records, each written as soon as it fills (so a killed program loses at most the
// record still filling). closeLog ends the file with a Ctrl-Z at its exact length;
// every way out of the program closes the log through it.
//
// A log file that cannot be created, or a record that cannot be written (a full
// disk, a failing device), is reported in one line naming the file and the host's
// reason. A write failure closes the log there: the file keeps every record written
// before it, and the terminal goes on without logging.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cmdline/command_outcome.h"

/// LOG name: opens a new log file in the current directory of the drive given;
/// an existing file of that name is replaced. While it is open, its name is held:
/// a received file never replaces it.
CommandOutcome logCommand();
/// CLOSE: closes the log file ("?No capture file open" when there is none).
CommandOutcome closeCommand();

/// Whether closeLog says so on the console.
enum class LogCloseNotice {
    kSilent,
    kAnnounced,  ///< "\r\n[closing log file]\r\n" first, as EXIT, QUIT and BYE print it
};
/// Writes what is buffered and the final Ctrl-Z, gives the file its exact length and
/// closes it; captureFileOpen is cleared. Does nothing when no log is open.
void closeLog(LogCloseNotice notice);

/// The log hook of TerminalParams: logs one character shown by the terminal.
/// Nothing happens while no log is open.
void appendToLog(uint8_t c);
/// Logs `length` characters shown by the terminal in one call, as that many
/// appendToLog calls would (for a run of characters shown together).
void appendRunToLog(const uint8_t* run, size_t length);
