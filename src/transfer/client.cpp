// Placeholder until client lands.
#include "transfer/client.h"

bool getCommand() { return false; }
bool finishCommand() { return false; }
bool logoutCommand() { return false; }
bool byeCommand() { return false; }
bool remoteCommand() { return false; }
