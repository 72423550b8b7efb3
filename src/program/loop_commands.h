// The commands that belong to the command loop itself.
#pragma once

#include "cmdline/command_outcome.h"

/// EXIT and QUIT: ends the program after the command (whose end closes the session
/// log, with a message).
CommandOutcome exitCommand();
/// HELP: the command list.
CommandOutcome helpCommand();
/// VERSION: the program's name and version.
CommandOutcome versionCommand();
/// CLEAR: clears key redefinitions, of which this system has none.
CommandOutcome clearCommand();
/// LOCAL: runs one of the local commands; succeeds whatever that command returned.
CommandOutcome localCommand();
/// SHOW KEY or SHOW MACROS.
CommandOutcome showCommand();

/// The banner line after the machine name.
extern const char kVersionText[];
