// Placeholder until send lands.
#include "transfer/send.h"

bool sendCommand() { return false; }
