#include "host/system.h"

#include <cstdlib>
#include <cstring>
#include <string>

uint8_t dosMajorVersion = 2;
char pathValue[kPathValueSize] = "";
char comspecValue[43] = "/bin/sh";
char switchChar = '-';
uint8_t startupDrive = 1;
bool longNamesFromEnvironment = false;
char userConfigDirectory[kDirectoryValueSize] = "";
char lockDirectory[kDirectoryValueSize] = "/var/lock";

namespace {
// Copies `value` into `dest` when it fits; a longer value is not taken at all, so
// that no program run works with a cut path, and an empty one (COMSPEC= set to
// nothing) names no program either.
void copyIfFits(char* dest, size_t size, const char* value) {
    if (value && *value && std::strlen(value) < size) std::strcpy(dest, value);
}

// A PATH longer than its buffer keeps as many of its first directories as fit whole;
// no directory is ever cut short.
void copyWholeEntries(char* dest, size_t size, const char* value) {
    dest[0] = 0;
    if (!value) return;
    if (std::strlen(value) < size) {
        std::strcpy(dest, value);
        return;
    }
    size_t keep = 0;
    for (size_t i = 0; i < size && value[i]; ++i)
        if (value[i] == ':') keep = i;  // the entries before this separator fit
    std::memcpy(dest, value, keep);
    dest[keep] = 0;
}
// The user's configuration directory as the XDG base directory rules find it: a
// relative XDG_CONFIG_HOME is ignored, as they say.
void findUserConfigDirectory() {
    userConfigDirectory[0] = 0;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string dir;
    if (xdg && xdg[0] == '/') {
        dir = std::string(xdg) + "/drovik";
    } else if (home && home[0] != 0) {
        dir = std::string(home) + "/.config/drovik";
    }
    copyIfFits(userConfigDirectory, sizeof userConfigDirectory, dir.c_str());
}
}  // namespace

void loadSystemValues() {
    const char* dos = std::getenv("DROVIK_DOS");
    dosMajorVersion = (dos && std::strcmp(dos, "1") == 0) ? 0 : 2;
    const char* names = std::getenv("DROVIK_NAMES");
    longNamesFromEnvironment = names && std::strcmp(names, "long") == 0;
    copyWholeEntries(pathValue, sizeof pathValue, std::getenv("PATH"));
    std::strcpy(comspecValue, "/bin/sh");
    copyIfFits(comspecValue, sizeof comspecValue, std::getenv("SHELL"));
    copyIfFits(comspecValue, sizeof comspecValue, std::getenv("COMSPEC"));
    switchChar = '-';
    findUserConfigDirectory();
    std::strcpy(lockDirectory, "/var/lock");
    copyIfFits(lockDirectory, sizeof lockDirectory, std::getenv("DROVIK_LOCK_DIR"));
}

const char* environmentValue(const char* name) { return std::getenv(name); }

void setEnvironmentValue(const char* name, const char* value) { setenv(name, value, 1); }

void endProcess(int status) { std::exit(status); }
