// Start-up, the command loop and the end of the program.
#pragma once

#include <string>

/// The longest command tail that fits a source buffer with the six characters
/// CR "exit" CR appended.
constexpr int kMaxCommandTail = 122;

/// Runs the program: the options and the checks of the environment (returning 0 after
/// --help or --version, 2 after a usage or start-up error), then start-up, the
/// command loop, the end. Ends through exitProgram.
int runProgram(int argc, char** argv);
/// Ends the program: closes a session log still open (announced when a command asked
/// for the end), releases the serial line, selects the start-up drive again, restores
/// the console, exits with status 128 + N after signal N asked it to end, else 1 when
/// the last command failed, else 0.
[[noreturn]] void exitProgram();

/// The command tail made of the program's arguments: argv[first..] joined by blanks.
std::string commandTail(int argc, char** argv, int first = 1);
/// Pushes the command tail as a text source: from its first non-blank character,
/// each ',' a carriage return, followed by CR "exit" CR, or without `thenExit` (the
/// prompt follows the tail) by nothing. Nothing for a tail of blanks.
/// A tail longer than kMaxCommandTail prints "?Command line too long" and none of it runs;
/// only the appended EXIT does, so the program still ends as it would have (without
/// `thenExit`, nothing is pushed and the prompt follows).
void pushCommandTail(const std::string& tail, bool thenExit = true);
