// SET: changes one setting per command line, "SET keyword value". Port settings act
// on the serial line at once (speed, port selection).
#pragma once

/// The SET handler, called after the command loop has parsed the word SET. Fails when
/// the line is not confirmed (the loop then prints "?Not confirmed") or after Ctrl-C.
bool setCommand();
