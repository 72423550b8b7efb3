// RECEIVE and the receive machine, which also serves GET, REMOTE and server mode.
#pragma once

#include <cstdint>

#include "cmdline/command_outcome.h"

struct Transfer;

/// RECEIVE handler: an optional local name (no wildcards) for the first file.
CommandOutcome receiveCommand();

/// Sets up a receive (counters, the line, the state row) and runs the machine from
/// state 'R'. A packet already read may wait in t.packet (pendingPacket).
/// False only when the line cannot be opened.
bool startReceive(Transfer& t);

/// The state loop from the state already set ('R', 'F' or 'D') to Complete or Abort,
/// and its ending (the line closed, the final status word). Always succeeds.
bool runReceiveMachine(Transfer& t);

/// Acts on a packet of type `type` already in t.packet as the send-init step
/// (state 'R') would; used by REMOTE for an answer that starts a transfer.
void acceptSendInit(Transfer& t, uint8_t type);

/// Acts on a packet of type `type` already in t.packet, and already decoded, as
/// the file header step (state 'F') would; used by REMOTE for a text answer.
void acceptFileHeader(Transfer& t, uint8_t type);

/// Answers the partner's send-init numbered `seq` with this side's parameters (after
/// the merge), with block check type 1. Until the partner's first file header or break
/// is accepted, a failed read in the file header state is answered with this answer
/// again instead of a NAK. False when it could not be sent.
bool answerSendInit(Transfer& t, uint16_t seq);

/// Sends a NAK for transferState.currentSeq with block check `check`; a send failure
/// aborts.
void sendNak(Transfer& t, uint8_t check);

/// Closes an open output file (kept as it is), and aborts.
void abortReceive(Transfer& t);
