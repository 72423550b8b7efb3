// LOG and CLOSE: the session log.
#pragma once

bool logCommand();
bool closeCommand();
/// Writes what is buffered and the final Ctrl-Z, and closes the log.
void closeLog();
