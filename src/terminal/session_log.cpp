// Placeholders until these commands are built.
#include "terminal/session_log.h"

#include "cmdline/not_available.h"

bool logCommand() { return commandNotAvailable("\r\n?LOG is not available yet"); }
bool closeCommand() { return commandNotAvailable("\r\n?CLOSE is not available yet"); }

// No log can be open yet.
void closeLog() {}
void appendToLog(uint8_t) {}
