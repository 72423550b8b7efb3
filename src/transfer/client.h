// The commands that drive a remote server: GET, FINISH, LOGOUT, BYE, REMOTE.
#pragma once

#include <cstdint>

#include "cmdline/command_outcome.h"

struct Transfer;

CommandOutcome getCommand();
CommandOutcome finishCommand();
CommandOutcome logoutCommand();
CommandOutcome byeCommand();
CommandOutcome remoteCommand();
/// REMOTE on a record the caller made. However the command ends, its text and
/// password are wiped from the record: from the field built, the packet sent and the
/// line read last.
CommandOutcome runRemoteCommand(Transfer& t);

/// The information exchange before GET and REMOTE: this side's parameters in an 'I'
/// packet, the server's merged from its answer. Opens the line. An error answer (a
/// server that does not know the exchange) counts as success.
bool exchangeInfo(Transfer& t);
