// Placeholder until run program lands.
#include "local/run_program.h"

bool runCommand() { return false; }
bool pushCommand() { return false; }
