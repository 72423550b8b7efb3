// The command loop: prompt, read a command keyword, run its handler, react to the
// result.
#pragma once

#include "cmdline/command_outcome.h"
#include "program/command_table.h"

/// Prompts, reads one command and runs it, and returns what became of it (interrupted
/// also for a Ctrl-C while the keyword was read); after a failure prints
/// "\r\n?Not confirmed" and clears the file specification marks and the pending packet.
CommandOutcome runOneCommand();
/// Runs commands until one succeeds with exitRequested set (the end of the program,
/// exitProgram, closes a session log still open). Key reads past the end of the
/// keyboard throw KeyboardClosedError through it.
void commandLoop();

/// Whether the last command the loop ran, EXIT and QUIT aside, failed: its line was
/// refused, it failed ("?Not confirmed" or Ctrl-C), or the transfer or server
/// conversation it ran did not complete (failed or interrupted). The exit status
/// after EXIT, QUIT or BYE is 1 when it did, else 0.
bool lastCommandFailed();
/// Runs the handler of the line's command (the one the line names, or the one IF
/// names after its condition): the outcome the line records is that command's, but
/// for EXIT and QUIT, which keep the outcome before them.
CommandOutcome runNamedCommand(CommandHandler handler);
/// The line's command leaves the outcome of the command before it as it was (an IF
/// whose condition does not hold).
void keepLastOutcome();
/// Sets what lastCommandFailed reports: a command that could not run at all (a command
/// tail too long to run) counts as failed; tests start from false.
void setLastCommandFailed(bool failed);
