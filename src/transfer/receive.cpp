// Placeholder until receive lands.
#include "transfer/receive.h"

bool receiveCommand() { return false; }
