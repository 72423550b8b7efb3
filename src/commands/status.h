// STATUS and SHOW KEY: the listing of every setting, and the key-definition text.
#pragma once

#include <string_view>

#include "cmdline/command_outcome.h"

/// STATUS: confirms the line, then prints CR LF and the status text. Fails when the
/// line is not confirmed.
CommandOutcome statusCommand();
/// SHOW KEY: confirms the line, then prints the fixed key-definition text. No key is read.
CommandOutcome showKeyCommand();
/// Prints a key definition: printable characters as they are, CR LF as one line
/// break, any other character below 32 and DEL as a backslash and three octal digits.
void printKeyDefinition(std::string_view text);
