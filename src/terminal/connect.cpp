// Placeholders until these commands are built.
#include "terminal/connect.h"

#include "cmdline/not_available.h"

bool connectCommand() { return commandNotAvailable("\r\n?CONNECT is not available yet"); }
