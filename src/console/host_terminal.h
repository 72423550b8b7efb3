// The host terminal behind the keyboard: raw mode, its restore on every way out, and
// the signals that reach the program. Signal handlers only set flags and write one
// byte into the signal pipe, which the keyboard watches beside its input:
//   SIGINT            the Ctrl-C key (3), so that Ctrl-C has one path through the program
//   SIGTERM, SIGHUP   the program is asked to end: the keyboard reports it closed; a
//                     second such signal restores the terminal and ends the program at once
//   SIGWINCH, SIGCONT the host screen must be drawn again
//   SIGTSTP           the terminal is restored, the program stops; raw mode comes back
//                     when it continues
//   fatal signals     the terminal and the serial lines get their settings back, then
//                     the signal takes its normal course
#pragma once

#include "host/control_chars.h"

/// The byte the signal pipe carries for SIGINT: the Ctrl-C key.
constexpr unsigned char kSignalInterrupt = ascii::kCtrlC;
/// The bytes the signal pipe carries for the other events (never delivered as keys).
constexpr unsigned char kSignalTerminate = 0x80;
constexpr unsigned char kSignalRedraw = 0x81;

/// Puts the terminal `fd` into raw mode: no echo, no line editing, no signals from
/// keys (Ctrl-C and Ctrl-Z arrive as bytes 3 and 26), no XON/XOFF, 8-bit input. The
/// settings it had are kept for the restore. False when `fd` is no terminal.
bool hostTerminalRaw(int fd);
/// True while raw mode is in force.
bool hostTerminalIsRaw();
/// Puts raw mode back after hostTerminalRestore (another program has run).
void hostTerminalResume();
/// Puts the kept terminal settings back and writes the reset text, if one is set.
/// Safe to call more than once and from a signal handler.
void hostTerminalRestore();
/// The text hostTerminalRestore writes to standard output (the screen drawer's way of
/// handing the host screen back); it must stay valid. nullptr: nothing is written.
void hostTerminalSetResetText(const char* text, int length);
/// While another program runs, Ctrl-C and Ctrl-\ typed at the terminal are meant for
/// it: the handlers drop SIGINT and SIGQUIT.
void hostTerminalSetSuspended(bool suspended);

/// Installs the signal handlers (once).
void hostTerminalInstallSignals();
/// The read end of the signal pipe (non-blocking), -1 before the handlers are installed.
int hostTerminalSignalFd();
/// True once SIGTERM or SIGHUP asked the program to end.
bool hostTerminalTerminateRequested();
/// The signal that asked the program to end (SIGTERM or SIGHUP); 0 when none did.
int hostTerminalTerminateSignal();
/// True, once, after the host screen may have been changed under us (resize, continue).
bool hostTerminalTakeRedraw();

/// The size of the terminal `fd`; false when it is no terminal or reports no size.
bool hostTerminalSize(int fd, int* rows, int* columns);
/// True when the locale (LC_ALL, LC_CTYPE, LANG, the first one set) names UTF-8.
bool hostLocaleIsUtf8();
