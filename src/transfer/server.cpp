// Placeholder until server lands.
#include "transfer/server.h"

bool serverCommand() { return false; }
