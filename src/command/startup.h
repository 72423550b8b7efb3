// Start-up, the command loop and the end of the program.
#pragma once

/// Runs the program: start-up, the command loop, the end. Returns the exit status.
int runProgram(int argc, char** argv);
/// Ends the program: releases the serial line, selects the start-up drive again,
/// restores the console, exits.
[[noreturn]] void exitProgram();
