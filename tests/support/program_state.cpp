/*
 * Resets shared state partly through the modules' own reset functions and partly by direct
 * assignment; a test makes its own settings after this call, or loses them.
 */
#include "support/program_state.h"

#include "cmdline/macros.h"
#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "host/system.h"
#include "program/command_loop.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "transfer/transfer_common.h"

void resetProgramState() {
    resetSettings();
    transferState = TransferState{};
    resetCommandSources();
    resetParser();
    resetMacros();
    setLastCommandFailed(false);
    dosMajorVersion = 2;

    serverHoldsLine = false;
}
