// RUN and PUSH: running other programs.
#pragma once

#include "cmdline/command_outcome.h"

CommandOutcome runCommand();
CommandOutcome pushCommand();
/// The body of PUSH without its version test: runs the command interpreter
/// interactively until the user leaves it (also the terminal's escape command P).
bool runCommandInterpreter();
/// Runs the n-character command line `text` (a program name, then its arguments) on
/// the user's terminal; a batch file goes through the command interpreter. Reports by
/// message what went wrong and an end other than exit status 0; always succeeds.
bool runCommandLine(const char* text, int n);
