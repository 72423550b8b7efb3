// The checks made before the banner: the values the environment gives the program.
#pragma once

#include <string>

/// The first fault of the environment, as one line for the standard error: a
/// DROVIK_DRIVES entry that is malformed or names a directory that does not exist or
/// cannot be read, a DROVIK_CONSOLE other than ansi or h19, a DROVIK_DOS other than
/// empty, 0 or 1. Empty when there is none; unset variables have their defaults.
std::string environmentFault();
