// The command loop: prompt, read a command keyword, run its handler, react to the
// result.
#pragma once

/// How one command ended.
enum class CommandOutcome {
    kInterrupted,  ///< Ctrl-C while the keyword was read
    kSucceeded,
    kFailed,  ///< "?Not confirmed" was printed (unless the user typed Ctrl-C)
};

/// Prompts, reads one command and runs it; after a failure prints "\r\n?Not confirmed"
/// (unless Ctrl-C was typed) and clears the file specification marks and the pending
/// packet.
CommandOutcome runOneCommand();
/// Runs commands until one succeeds with exitRequested set (the end of the program,
/// exitProgram, closes a session log still open). Key reads past the end of the
/// keyboard throw KeyboardClosedError through it.
void commandLoop();
