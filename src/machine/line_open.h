// Opening the current port's line for a command, with the user told why when it
// cannot be opened.
#pragma once

/// serialOpenQuietly, saying the message on the console when the line cannot be
/// opened; false then.
bool serialOpen();
