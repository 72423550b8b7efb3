// The answer of a command that is not built yet.
#pragma once

/// Takes the rest of the line and prints `message`, without acting; succeeds (so the
/// loop adds no "?Not confirmed") unless the line was interrupted with Ctrl-C.
bool commandNotAvailable(const char* message);
