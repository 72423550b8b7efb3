/*
 * Handlers run through the command tables; each finishes parsing its own part of the line first,
 * so a line refused there prints no answer and requests no exit.
 */
#include "program/loop_commands.h"

#include "cmdline/parser.h"
#include "console/console.h"
#include "program/command_table.h"
#include "settings/settings.h"

// The leading blank separates it from kMachineName, printed just before it; versionLine() strips
// that blank and the line end.
const char kVersionText[] = " Drovik-MS V2.28\r\n";

CommandOutcome exitCommand() {
    if (!confirmLine()) return commandOutcome(false);
    // The end of the program closes a log still open, with its message.
    sessionFlags.exitRequested = 1;
    return commandOutcome(true);
}

CommandOutcome helpCommand() {
    if (!confirmLine()) return commandOutcome(false);
    conPrint(commandHelpText());
    return commandOutcome(true);
}

CommandOutcome versionCommand() {
    if (!confirmLine()) return commandOutcome(false);
    conPrint("\r\n");
    conPrint(kMachineName);
    conPrint(kVersionText);
    return commandOutcome(true);
}

CommandOutcome clearCommand() { return commandOutcome(confirmLine()); }

CommandOutcome localCommand() {
    uint16_t value = 0;
    if (!parseKeyword(localCommandTable.keywords, localHelpText, false, value))
        return commandOutcome(false);
    // The handler's outcome is dropped here, so LOCAL itself fails only on its keyword;
    // showCommand passes its handler's outcome on.
    localCommandTable.handler(value)();
    return commandOutcome(true);
}

CommandOutcome showCommand() {
    uint16_t value = 0;
    if (!parseKeyword(showCommandTable.keywords, nullptr, false, value))
        return commandOutcome(false);
    return showCommandTable.handler(value)();
}
