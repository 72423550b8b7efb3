// Placeholders until these commands are built.
#include "local/run_program.h"

#include "cmdline/not_available.h"
#include "machine/console.h"

bool runCommand() { return commandNotAvailable("\r\n?RUN is not available yet"); }
bool pushCommand() { return commandNotAvailable("\r\n?PUSH is not available yet"); }
bool runCommandInterpreter() {
    conPrint("\r\n?PUSH is not available yet");
    return true;
}
