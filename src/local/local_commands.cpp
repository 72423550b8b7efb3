// Placeholder until this command is built: it takes the rest of its line and says that
// it is not available, without acting (and without "?Not confirmed").
#include "local/local_commands.h"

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

bool cwdCommand() { return notAvailable("\r\n?CWD is not available yet"); }
bool deleteCommand() { return notAvailable("\r\n?DELETE is not available yet"); }
bool directoryCommand() { return notAvailable("\r\n?DIRECTORY is not available yet"); }
bool spaceCommand() { return notAvailable("\r\n?SPACE is not available yet"); }
bool typeCommand() { return notAvailable("\r\n?TYPE is not available yet"); }
