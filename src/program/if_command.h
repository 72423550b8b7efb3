// IF SUCCESS command, IF FAILURE command: runs the command when the command before
// succeeded or failed. A script reads the outcome of INPUT, ATTACH or a transfer with
// it; `if failure exit` ends the program with exit status 1.
#pragma once

#include "cmdline/command_outcome.h"

/// IF: a condition, then a command of the main table with its operands. When the
/// condition holds, the command runs and its outcome is the line's; otherwise the rest
/// of the line is passed over and the outcome of the command before stays.
CommandOutcome ifCommand();
