// SEND and the send machine.
#pragma once

#include "cmdline/command_outcome.h"

struct Transfer;

/// SEND handler: a file specification (wildcards allowed) and, without wildcards, the
/// name to use on the target system.
CommandOutcome sendCommand();

/// Finds the first file of t.file.fcb (a group when wildcardSpec is set) and runs the
/// send machine to Complete or Abort. The alternate name is used when
/// transferState.alternateNameGiven is set. Called with state 'R' by the server, which
/// then answers a name that matches nothing with an error packet. Fails only when no
/// file matches (or the line cannot be opened).
bool runSendMachine(Transfer& t);
