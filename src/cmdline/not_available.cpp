/*
 * Reads the rest of the line into a local buffer that is then dropped; a failed read skips the
 * message.
 */
#include "cmdline/not_available.h"

#include "cmdline/parser.h"
#include "console/console.h"

bool commandNotAvailable(const char* message) {
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, " Not available yet", length)) return false;
    conPrint(message);
    return true;
}
