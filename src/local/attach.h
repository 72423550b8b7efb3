// ATTACH: another program on the serial line. The program named runs with the line as
// its standard input and output and the console as its standard error, so a program
// that speaks a protocol of its own (a ZMODEM or XMODEM sender for a boot loader)
// takes over the line for as long as it runs, at the line's speed and settings.
#pragma once

#include "cmdline/command_outcome.h"

/// ATTACH program arguments: runs the program on the current port's line and waits for
/// it. Ends short, after saying why, when it cannot be run or does not end with
/// status 0.
CommandOutcome attachCommand();
