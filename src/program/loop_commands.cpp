#include "program/loop_commands.h"

#include "cmdline/parser.h"
#include "machine/console.h"
#include "program/command_table.h"
#include "settings/settings.h"

const char kVersionText[] = " Drovik-MS V2.28\r\n";

bool exitCommand() {
    if (!confirmLine()) return false;
    // The end of the program closes a log still open, with its message.
    sessionFlags.exitRequested = 1;
    return true;
}

bool helpCommand() {
    if (!confirmLine()) return false;
    conPrint(commandHelpText());
    return true;
}

bool versionCommand() {
    if (!confirmLine()) return false;
    conPrint("\r\n");
    conPrint(kMachineName);
    conPrint(kVersionText);
    return true;
}

bool clearCommand() { return confirmLine(); }

bool localCommand() {
    uint16_t value = 0;
    if (!parseKeyword(localCommandTable.keywords, localHelpText, false, value)) return false;
    localCommandTable.handler(value)();
    return true;
}

bool showCommand() {
    uint16_t value = 0;
    if (!parseKeyword(showCommandTable.keywords, nullptr, false, value)) return false;
    return showCommandTable.handler(value)();
}
