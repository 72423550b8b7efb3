// Placeholder until session log lands.
#include "terminal/session_log.h"

bool logCommand() { return false; }
bool closeCommand() { return false; }
void closeLog() {}
