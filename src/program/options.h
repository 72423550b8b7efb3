// The program's options: the arguments before the command tail. A command never
// begins with '-', so every argument that does, before the first that does not, is
// an option.
#pragma once

#include <string>

/// What the options asked for.
struct ProgramOptions {
    bool help = false;     ///< --help: print the usage and end
    bool version = false;  ///< --version: print the version line and end
    /// --transparent: CONNECT starts without Heath-19 emulation (SET HEATH19-EMULATION OFF)
    bool transparent = false;
    std::string line1;  ///< --line DEVICE: port 1's device, over DROVIK_PORT1
    std::string line2;  ///< --line2 DEVICE: port 2's device, over DROVIK_PORT2
    int tailStart = 1;  ///< the index of the first argument of the command tail
    std::string error;  ///< a usage error, one line; empty when the options are sound
};

/// Reads the options from argv[1..]. `--` ends them; the arguments after it are the
/// command tail even when they begin with '-'. A value may follow its option as the
/// next argument or after '=' (--line=/dev/ttyUSB0).
ProgramOptions parseOptions(int argc, const char* const* argv);

/// The text --help prints: the options, the environment, MSDROVIK.INI and the command
/// tail, the exit statuses.
extern const char kUsageText[];
/// The line --version prints, without its line end: "Drovik-MS V2.28".
std::string versionLine();
