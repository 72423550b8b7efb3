// The line's notices said to the user. The line composes what it met as text and
// hands it back (it never prints); the program says it here, where it meets the line's
// end: at once after the call that found it.
#pragma once

/// Says the message of the current port's line that has gone, the first time it is
/// due (serialGoneNotice); nothing otherwise.
void tellLineGone();
/// True once the current port's line has gone away (serialLineGone); the first time,
/// its message is said.
bool lineHasGone();
