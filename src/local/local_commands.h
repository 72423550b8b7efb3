// Local file commands: CWD, DELETE, DIRECTORY, SPACE, TYPE.
#pragma once

#include <string>

#include "host/fcb.h"

bool cwdCommand();
bool deleteCommand();
bool directoryCommand();
bool spaceCommand();
bool typeCommand();

/// The line of the MS-DOS 1 listing for the open file `fcb`: CR LF, the name and the
/// extension, its size, date (month-day-year) and time (12-hour clock, a or p).
std::string dos1ListingLine(const Fcb& fcb);
