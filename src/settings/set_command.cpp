// Placeholder until set command lands.
#include "settings/set_command.h"

bool setCommand() { return false; }
