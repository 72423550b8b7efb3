// Local file commands: CWD, DELETE, DIRECTORY, SPACE, TYPE.
#pragma once

#include <string>

#include "cmdline/command_outcome.h"
#include "host/fcb.h"

CommandOutcome cwdCommand();
CommandOutcome deleteCommand();
CommandOutcome directoryCommand();
CommandOutcome spaceCommand();
CommandOutcome typeCommand();

/// The line of the MS-DOS 1 listing for the open file `fcb`: CR LF, the name and the
/// extension, its size, date (month-day-year) and time (12-hour clock, a or p).
std::string dos1ListingLine(const Fcb& fcb);
