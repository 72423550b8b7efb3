// The commands that drive a remote server: GET, FINISH, LOGOUT, BYE, REMOTE.
#pragma once

#include <cstdint>

#include "cmdline/command_outcome.h"

struct Transfer;

/// The data field being built: GET's remote file name, or REMOTE's subcommand letter,
/// length characters, text and password.
extern uint8_t remoteCommandBuffer[131];

CommandOutcome getCommand();
CommandOutcome finishCommand();
CommandOutcome logoutCommand();
CommandOutcome byeCommand();
CommandOutcome remoteCommand();

/// The information exchange before GET and REMOTE: this side's parameters in an 'I'
/// packet, the server's merged from its answer. Opens the line. An error answer (a
/// server that does not know the exchange) counts as success.
bool exchangeInfo(Transfer& t);
