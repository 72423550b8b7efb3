// Placeholder until file access lands.
#include "packet/file_access.h"

Fcb fileFcb;
Fcb searchFcb;
uint32_t bytesRemaining = 0;
uint32_t bytesTransferred = 0;
uint32_t percentUnit = 0;

bool openInputFile() { return false; }
bool nextWildcardFile() { return false; }
bool readRecord() { return false; }
bool createOutputFile() { return false; }
bool writeRecord() { return false; }
void trimFileSize(int) {}
std::string makeUniqueName(const std::string&) { return {}; }
bool fileExists(const char*) { return false; }
char legalNameChar(char c) { return c; }
