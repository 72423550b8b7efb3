// RUN and PUSH: running other programs.
#pragma once

bool runCommand();
bool pushCommand();
/// The body of PUSH without its version test: runs the command interpreter
/// interactively until the user leaves it (also the terminal's escape command P).
bool runCommandInterpreter();
