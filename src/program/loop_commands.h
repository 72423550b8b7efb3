// The commands that belong to the command loop itself.
#pragma once

/// EXIT and QUIT: ends the program after the command (whose end closes the session
/// log, with a message).
bool exitCommand();
/// HELP: the command list.
bool helpCommand();
/// VERSION: the program's name and version.
bool versionCommand();
/// CLEAR: clears key redefinitions, of which this system has none.
bool clearCommand();
/// LOCAL: runs one of the local commands; succeeds whatever that command returned.
bool localCommand();
/// SHOW KEY or SHOW MACROS.
bool showCommand();

/// The banner line after the machine name.
extern const char kVersionText[];
