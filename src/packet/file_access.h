// File access and naming: the files sent (opened, read record by record, the next of a
// wildcard group) and received (legal and unique names, printer and screen
// destinations, records written, the exact size, write errors).
#pragma once

#include <cstdint>
#include <string>

#include "host/fcb.h"

extern Fcb fileFcb;
extern Fcb searchFcb;
extern uint32_t bytesRemaining;
extern uint32_t bytesTransferred;
extern uint32_t percentUnit;

bool openInputFile();
bool nextWildcardFile();
bool readRecord();
bool createOutputFile();
bool writeRecord();
void trimFileSize(int freeRoom);
/// A name derived from `name` that no existing file has; empty when none can be made.
std::string makeUniqueName(const std::string& name);
bool fileExists(const char* name);
/// The legal form of one received file-name character.
char legalNameChar(char c);
