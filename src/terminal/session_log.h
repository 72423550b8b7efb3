// LOG and CLOSE: the session log.
#pragma once

#include <cstdint>

bool logCommand();
bool closeCommand();
/// Writes what is buffered and the final Ctrl-Z, and closes the log.
void closeLog();
/// The log hook of TerminalParams: stores one character shown by the terminal.
void appendToLog(uint8_t c);
