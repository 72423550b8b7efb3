// Placeholder until this command is built: it takes the rest of its line and says that
// it is not available, without acting (and without "?Not confirmed").
#include "local/run_program.h"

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

bool runCommand() { return notAvailable("\r\n?RUN is not available yet"); }
bool pushCommand() { return notAvailable("\r\n?PUSH is not available yet"); }
