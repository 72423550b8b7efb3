// The program's options: the arguments before the command tail, read as getopt_long
// reads them (without reordering): short options after '-', several together (-ib
// 9600), a short option's value attached or in the next argument (-b9600, -b 9600), long
// options after "--", abbreviated as long as they stay unique, their value after '=' or
// in the next argument. "--" ends the options; so does the first argument that is no
// option (a command never begins with '-'). Each option is one row of kOptionRows.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

/// A setting an option gives: SET's keyword and the value as it would follow it.
struct OptionSetting {
    std::string_view keyword;  ///< in full, as the SET table holds it: "SPEED"
    std::string value;         ///< as given: "115200"
};

/// What the options asked for.
struct ProgramOptions {
    bool help = false;            ///< -h, --help: print the usage and end
    bool version = false;         ///< -V, --version: print the version line and end
    bool interactive = false;     ///< -i, --interactive: the prompt after the command tail
    bool reconnect = false;       ///< --reconnect: CONNECT waits for a device that went away
    bool logTimestamps = false;   ///< --log-timestamps: the time before each line of the log
    bool logAppend = false;       ///< --log-append: LOG adds to an existing file
    bool serverCommands = false;  ///< --server-commands: the server answers file questions
    bool longNames = false;       ///< --long-names: file names as typed, not 8.3
    std::string line1;            ///< -l, --line DEVICE: port 1's device, over DROVIK_PORT1
    std::string line2;            ///< --line2 DEVICE: port 2's device, over DROVIK_PORT2
    /// The settings of port 1 and of the terminal, in the order given; each has been
    /// checked as SET checks its value.
    std::vector<OptionSetting> settings;
    int tailStart = 1;  ///< the index of the first argument of the command tail
    std::string error;  ///< a usage error, one line; empty when the options are sound
};

/// One option. It does one of three things: sets a flag of ProgramOptions (`flag`),
/// keeps its value there (`text`), or gives a setting (`setting`: SET's keyword), with
/// its value or, for an option without one, with `fixedValue`.
struct OptionRow {
    char shortName = 0;     ///< the letter after '-'; 0 when it has none
    std::string_view name;  ///< the long name, after "--"
    bool ProgramOptions::*flag = nullptr;
    std::string ProgramOptions::*text = nullptr;
    std::string_view setting;     ///< SET's keyword, in full
    std::string_view fixedValue;  ///< the setting's value when the option takes none
    /// What its value is, for the messages: "a device", "a speed". Empty for an option
    /// that takes no value.
    std::string_view valueName;
};

/// Every option, short and long. Two rows of the same effect (--speed and --baud) are
/// one option for the abbreviation rule.
std::span<const OptionRow> optionRows();

/// Reads the options from argv[1..]. The first usage error stops the reading; its
/// message is in `error`.
ProgramOptions parseOptions(int argc, const char* const* argv);

/// The text --help prints: the options, the environment, MSDROVIK.INI and the command
/// tail, the exit statuses.
extern const char kUsageText[];
/// The line --version prints, without its line end: "Drovik-MS V2.28".
std::string versionLine();
