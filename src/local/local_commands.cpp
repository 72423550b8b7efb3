// Placeholders until these commands are built.
#include "local/local_commands.h"

#include "cmdline/not_available.h"

bool cwdCommand() { return commandNotAvailable("\r\n?CWD is not available yet"); }
bool deleteCommand() { return commandNotAvailable("\r\n?DELETE is not available yet"); }
bool directoryCommand() { return commandNotAvailable("\r\n?DIRECTORY is not available yet"); }
bool spaceCommand() { return commandNotAvailable("\r\n?SPACE is not available yet"); }
bool typeCommand() { return commandNotAvailable("\r\n?TYPE is not available yet"); }
