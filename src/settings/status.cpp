// Placeholder until status lands.
#include "settings/status.h"

bool statusCommand() { return false; }
bool showKeyCommand() { return false; }
const char* buildStatusText() { return ""; }
