/*
 * Puts globals of several modules back to fixed values, through a module's own reset function
 * where one is called and by direct assignment elsewhere, so that tests sharing a process do not
 * inherit them from each other.
 */
#include "support/program_state.h"

#include <cstring>

#include "cmdline/macros.h"
#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "host/system.h"
#include "packet/encoding.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/status_screen.h"
#include "program/command_loop.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "transfer/transfer_common.h"

void resetProgramState() {
    resetSettings();
    // Assigning a fresh object also resets members added to the struct later, with no change
    // needed here.
    transferState = TransferState{};
    resetCommandSources();
    resetParser();
    resetMacros();
    setLastCommandFailed(false);
    dosMajorVersion = 2;

    packetBuffer = PacketBuffer{};
    nonAsciiWarned = false;
    serverHoldsLine = false;

    // The file of a transfer and the encoder working on it.
    fileFcb = Fcb{};
    searchFcb = Fcb{};
    bytesRemaining = 0;
    bytesTransferred = 0;
    percentUnit = 0;
    std::memset(recordBuffer, 0, sizeof recordBuffer);
    recordPointer = 0;
    recordFree = 0;
    resetRunState();
    repeatPrefix = '~';
    savedRepeatPrefix = '~';
    needFirstRecord = false;
    endOfData = false;

    percentLabelShown = false;
    forgetShownCounters();
}
