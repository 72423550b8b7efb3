// The line's notices said to the user. The line composes what it met as text and
// hands it back (it never prints); the program says it here, at once after the call
// that met it.
#pragma once

#include "line/line_notes.h"

/// Says the message of the current port's line that has gone, the first time it is
/// due (serialGoneNotice); nothing otherwise.
void tellLineGone();
/// True once the current port's line has gone away (serialLineGone); the first time,
/// its message is said.
bool lineHasGone();
/// Says what the line noted of an operation that went on all the same.
void tellLineNotes(const LineNotes& notes);
/// Before the line is opened: says that its connection has ended, when it has and that
/// is still to be said, so that it comes before a wait for a partner the opening may
/// begin.
void tellEndedConnection();
