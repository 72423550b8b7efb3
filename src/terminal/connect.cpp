// Placeholder until this command is built: it takes the rest of its line and says that
// it is not available, without acting (and without "?Not confirmed").
#include "terminal/connect.h"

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

bool connectCommand() { return notAvailable("\r\n?CONNECT is not available yet"); }
