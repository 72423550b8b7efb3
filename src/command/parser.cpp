// Placeholder until the parser lands.
#include "command/parser.h"

CommandParser commandParser;

bool parseKeyword(const KeywordTable&, const char*, bool, uint16_t&) { return false; }
bool parseFileSpec(Fcb&, const char*, bool, bool) { return false; }
bool confirmLine() { return false; }
bool parseText(char*, const char*, int& length) {
    length = 0;
    return false;
}
bool comnd(int) { return false; }
void startPrompt(const char*) {}
// A carriage return marked as terminator makes the line look empty and ended.
CommandChar nextCommandChar() { return CommandChar{13, true}; }
int readCommandChar() { return -1; }
// Declared noreturn, so these three must throw; the innermost promptedParse catches it and reruns
// its body.
void abandonLine() { throw ReparseRequest{}; }
void reparseLine() { throw ReparseRequest{}; }
void redisplayLine() { throw ReparseRequest{}; }
// The empty braces also zero commandLine, which has no initializer.
void resetParser() { commandParser = CommandParser{}; }
