/*
 * Defines the shared record of the running transfer, idle at start.
 */
#include "settings/transfer_state.h"

TransferState transferState;
