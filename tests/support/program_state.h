// The one way tests put the program's state back to what start-up leaves: the
// settings records, the transfer state, the command sources, the parser and the
// macros, and the outcome the exit status is made of. A transfer's own data lives in
// the record each command makes, so there is none of it to put back. The environment
// values read at start-up (PATH, COMSPEC) are left as they are, and so are the
// devices and the console, which fixtures of their own set up.
#pragma once

/// Puts every piece of program state back to its start-up value; MS-DOS 2 behaviour.
void resetProgramState();
