// Opening the current port's line for a command, with the user told what the opening
// met and why the line cannot be opened when it cannot.
#pragma once

/// serialOpenQuietly, saying on the console what the opening met (a connection that
/// had ended, a speed not taken, a serial server's answers) and, when the line cannot
/// be opened, why; false then.
bool serialOpen();
