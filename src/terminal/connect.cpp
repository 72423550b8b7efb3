// Placeholder until connect lands.
#include "terminal/connect.h"

bool connectCommand() { return false; }
