// The mode line: a one-line summary of the terminal's settings on the 25th line while
// the terminal of CONNECT runs, built from TerminalParams.
#pragma once

#include <string>

#include "terminal/connect.h"

/// The 79 characters of the mode line for `params`.
std::string buildModeLine(const TerminalParams& params);
/// Builds the mode line and writes it in reverse video on the 25th line.
void showModeLine(const TerminalParams& params);
