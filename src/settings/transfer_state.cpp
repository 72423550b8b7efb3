#include "settings/transfer_state.h"

TransferState transferState;

uint8_t dataBudgetFor(const PacketParams& params, uint8_t repeatPrefix) {
    int budget = params.sendPacketSize - 3 - params.blockCheck;
    if (params.eightBitQuote != 'Y' && params.eightBitQuote != 'N') budget -= 1;
    if (repeatPrefix != 0) budget -= 2;
    return static_cast<uint8_t>(budget < 1 ? 1 : budget);
}

void computeMaxDataLength(uint8_t repeatPrefix) {
    transferState.maxDataLength = dataBudgetFor(activeParams, repeatPrefix);
}
