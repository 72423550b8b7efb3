// SERVER: serving a remote partner.
#pragma once

#include "cmdline/command_outcome.h"

CommandOutcome serverCommand();
