// Placeholder until this command is built: it takes the rest of its line and says that
// it is not available, without acting (and without "?Not confirmed").
#include "terminal/session_log.h"

#include "command/parser.h"
#include "machine/console.h"

namespace {
bool notAvailable(const char* message) {
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, " Not available yet", length)) return false;
    conPrint(message);
    return true;
}
}  // namespace

bool logCommand() { return notAvailable("\r\n?LOG is not available yet"); }
bool closeCommand() { return notAvailable("\r\n?CLOSE is not available yet"); }

// No log can be open yet.
void closeLog() {}
