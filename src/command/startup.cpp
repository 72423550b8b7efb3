/*
 * Starts the console, prints the banner, then stops the console and exits with status 0.
 */
#include "command/startup.h"

#include <cstdlib>

#include "machine/console.h"

int runProgram(int, char**) {
    consoleStart();
    conPrint(kMachineName);
    conPrint(" Drovik-MS V2.28\r\nType ? for help\r\n");
    exitProgram();
}

void exitProgram() {
    consoleStop();
    std::exit(0);
}
