// Lending the current port's line to another program (ATTACH): for as long as it runs
// the program reads and writes the line itself, and the driver keeps out of it.
#pragma once

#include <cstddef>

#include "line/line_notes.h"

/// What serialLendLine did.
enum class LendResult {
    kLent,
    kNotOpened,  ///< the line could not be opened (`why` says why)
    kTelnet,     ///< an rfc2217 line: its bytes go through the telnet layer, which the
                 ///< program would not speak
};

/// Opens the current port's line if needed and lends it: the collection of received
/// characters stops (what the ring holds stays there), and `*fd` is the line's
/// descriptor, in blocking mode, for the program's standard input and output. Its
/// settings are kept, to be put back by serialTakeLineBack. When the line cannot be
/// opened, `why` (kOpenMessageSize is room enough) holds the message for the user;
/// what an opening met goes to `notes` (serialOpenQuietly).
LendResult serialLendLine(int* fd, char* why, size_t whySize, LineNotes& notes);
/// Takes the lent line back once the program has ended: its settings and descriptor
/// mode as they were, and collection running again if it ran before, without
/// discarding what has arrived since the program ended.
void serialTakeLineBack();
