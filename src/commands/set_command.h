// SET: changes one setting per command line, "SET keyword value". Port settings act
// on the serial line at once (speed, port selection).
#pragma once

#include <string_view>

#include "cmdline/command_outcome.h"

/// The SET handler, called after the command loop has parsed the word SET. Fails when
/// the line is not confirmed (the loop then prints "?Not confirmed") or after Ctrl-C.
CommandOutcome setCommand();

/// How SET takes a value given outside a command line (a program option).
enum class SettingCheck {
    kTaken,            ///< SET takes it
    kNoSuchValue,      ///< neither a keyword of the setting's table nor the beginning of one
    kAmbiguous,        ///< the beginning of more than one keyword of the table
    kNotOneCharacter,  ///< ESCAPE: not one character the command line hands over as it is
};
/// Checks `value` for the setting SET calls `keyword` (in full: "SPEED", "PARITY") as
/// SET parses a value typed after it: a keyword of the setting's table, abbreviated as
/// the parser allows; for ESCAPE one character, or '^' and a letter or one of @[\]^_
/// for a control character ("^]", as STATUS shows it). Only the settings whose value
/// is a keyword, and ESCAPE, can be given this way.
SettingCheck checkSetting(std::string_view keyword, std::string_view value);
/// Stores what checkSetting takes, with SET's effects (the speed goes to the line at
/// once, parity and flow control to the driver); false, changing nothing, for a value
/// it does not take.
bool applySetting(std::string_view keyword, std::string_view value);
