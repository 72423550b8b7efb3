#include "host/system.h"

#include <cstdlib>
#include <cstring>

uint8_t dosMajorVersion = 2;
char pathValue[100] = "";
char comspecValue[43] = "/bin/sh";
char switchChar = '/';
uint8_t startupDrive = 1;

namespace {
// Copies `value` into `dest` when it fits; a longer value is not taken at all, so
// that no search or program run works with a cut path.
void copyIfFits(char* dest, size_t size, const char* value) {
    if (value && std::strlen(value) < size) std::strcpy(dest, value);
}
}  // namespace

void loadSystemValues() {
    const char* dos = std::getenv("DROVIK_DOS");
    dosMajorVersion = (dos && std::strcmp(dos, "1") == 0) ? 0 : 2;
    pathValue[0] = 0;
    copyIfFits(pathValue, sizeof pathValue, std::getenv("PATH"));
    std::strcpy(comspecValue, "/bin/sh");
    copyIfFits(comspecValue, sizeof comspecValue, std::getenv("SHELL"));
    copyIfFits(comspecValue, sizeof comspecValue, std::getenv("COMSPEC"));
    switchChar = '/';
}
