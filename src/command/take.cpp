// Placeholder until command sources land.
#include "command/take.h"

int takeDepth() { return 0; }
void pushTextSource(const char*, int, bool) {}
// 13 is a carriage return, so a reader gets an end of line at once.
int readTakeChar() { return 13; }
void pushInitFile() {}
std::string findOnPath(const std::string&) { return {}; }
bool takeCommand() { return false; }
