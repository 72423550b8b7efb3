#include "program/command_loop.h"

#include "cmdline/parser.h"
#include "machine/console.h"
#include "program/command_table.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"

CommandOutcome runOneCommand() {
    // Everything inside runs again from the start of the line on each re-parse.
    CommandOutcome outcome = promptedParse(currentPrompt, []() {
        transferState.state = 0;
        transferState.interruptKey = 0;
        activeParams.blockCheck = chosenBlockCheck;
        uint16_t value = 0;
        if (!parseKeyword(mainCommandTable.keywords, commandHelpText(), true, value))
            return CommandOutcome::kInterrupted;
        return mainCommandTable.handler(value)() ? CommandOutcome::kSucceeded
                                                 : CommandOutcome::kFailed;
    });
    if (outcome == CommandOutcome::kFailed && transferState.interruptKey != 'C') {
        conPrint("\r\n?Not confirmed");
        transferState.driveGiven = false;
        transferState.localNameGiven = false;
        transferState.pendingPacket = false;
    }
    return outcome;
}

void commandLoop() {
    while (!(runOneCommand() == CommandOutcome::kSucceeded && sessionFlags.exitRequested)) {
    }
}
