// The one way tests put the program's state back to what start-up leaves: the
// settings records, the transfer state and the packet buffer, the command sources,
// the parser and the macros, the encoder's and the file layer's state, the status
// screen's counters and the outcome the exit status is made of. The environment
// values read at start-up (PATH, COMSPEC) are left as they are, and so are the
// devices and the console, which fixtures of their own set up.
#pragma once

/// Puts every piece of program state back to its start-up value; MS-DOS 2 behaviour.
void resetProgramState();
