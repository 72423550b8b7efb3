// Placeholder until macros lands.
#include "command/macros.h"

bool defineCommand() { return false; }
bool doCommand() { return false; }
bool showMacrosCommand() { return false; }
