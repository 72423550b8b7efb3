/*
 * Parses the rest of the command line, then prints the caller's message and reports success.
 */
#include "command/not_available.h"

#include "command/parser.h"
#include "machine/console.h"

bool commandNotAvailable(const char* message) {
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, " Not available yet", length)) return false;
    conPrint(message);
    return true;
}
