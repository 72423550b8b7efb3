// The one record of the running transfer. It sits low in the program because the
// command parser (file specification marks), the packet reader (interrupt keys) and
// the command loop (reset before each command) all write it besides the transfers.
#pragma once

#include <cstdint>

struct TransferState {
    uint8_t state = 0;        ///< state letter: 'S','F','D','Z','B','R','C','A'; 0 when idle
    uint16_t currentSeq = 0;  ///< 0..63
    uint16_t packetCount = 0;
    uint16_t retryCount = 0;
    uint8_t tries = 0;
    uint8_t previousTries = 0;
    uint8_t interruptKey = 0;  ///< 0, 'X', 'Z', 'E' or 'C'
    bool inputFileOpen = false;
    bool outputFileOpen = false;
    /// A file of the transfer that ran last ended cut short: cancelled on either side,
    /// or its end of file said to discard it, whether SET INCOMPLETE then kept or
    /// deleted it. The transfer is then reported "Interrupted", never "Completed", and
    /// the command counts as failed, even when the keys were cleared for the files
    /// that followed.
    bool fileCutShort = false;
    bool pendingPacket = false;
    uint8_t pendingPacketType = 0;
    uint16_t maxDataLength = 88;
    uint16_t nextDataLength = 0;
    uint8_t wildcardSpec = 0;  ///< 0 or 255
    char alternateName[100] = {};
    bool alternateNameGiven = false;
    uint8_t alternateNameLength = 0;
    bool localNameGiven = false;
    bool driveGiven = false;
};

extern TransferState transferState;
