// Placeholder until local commands lands.
#include "local/local_commands.h"

bool cwdCommand() { return false; }
bool deleteCommand() { return false; }
bool directoryCommand() { return false; }
bool spaceCommand() { return false; }
bool typeCommand() { return false; }
