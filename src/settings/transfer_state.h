// The marks the command parser leaves about the file specification it read last. They
// sit low in the program because the parser writes them and the handlers and the file
// layer read them; what a transfer owns lives in its record (packet/transfer.h).
#pragma once

#include <cstdint>

struct TransferState {
    uint8_t wildcardSpec = 0;  ///< 0 or 255
    bool localNameGiven = false;
    bool driveGiven = false;
};

extern TransferState transferState;
