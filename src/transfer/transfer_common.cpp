#include "transfer/transfer_common.h"

#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "machine/console.h"
#include "machine/serial_port.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/packet_io.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"

bool serverHoldsLine = false;

void releaseLine(Transfer& t) {
    forgetExtensions(t);
    if (!serverHoldsLine) serialClose();
}

AckResult checkAck(Transfer& t, uint8_t type) {
    TransferState& ts = transferState;
    if (type != 'Y' && type != 'N') return AckResult::kOther;
    const uint16_t wanted =
        type == 'Y' ? ts.currentSeq : static_cast<uint16_t>((ts.currentSeq + 1) % 64);
    if (t.packet.seq != wanted) {
        countRetry();
        return AckResult::kRetry;
    }
    ts.currentSeq = static_cast<uint16_t>((ts.currentSeq + 1) % 64);
    ++ts.packetCount;
    ts.previousTries = ts.tries;
    ts.tries = 0;
    return AckResult::kAccepted;
}

void countRetry() {
    if (transferState.state == 'A') return;
    ++transferState.retryCount;
    if (sessionFlags.incomingToScreen) return;
    moveToField(StatusField::kRetries);
    printDecimal(transferState.retryCount);
}

void printDollarText(const char* text) {
    std::string_view s(text);
    const size_t dollar = s.find('$');
    if (dollar != std::string_view::npos) s = s.substr(0, dollar);
    conPrint(s);
}

void showErrorPacket(const Transfer& t) {
    transferState.state = 'A';
    moveToField(StatusField::kLastError);
    printDollarText(reinterpret_cast<const char*>(t.packet.data));
}

void showErrorPacketOnLine(const Transfer& t) {
    conPrint("\r\n");
    printDollarText(reinterpret_cast<const char*>(t.packet.data));
}

void computeMaxDataLength(const Transfer& t) {
    // A long packet counts its data and check in LENX; a plain one its SEQ and TYPE
    // too, in LEN. One character is kept for the element that ends past the budget.
    const int longLength = longSendLength(t);
    int length = longLength > 0 ? longLength - 1 - activeParams.blockCheck
                                : activeParams.sendPacketSize - 3 - activeParams.blockCheck;
    if (eightBitPrefixing()) length -= 1;
    if (t.record.repeatPrefix != 0) length -= 2;
    if (length < 1) length = 1;
    transferState.maxDataLength = static_cast<uint16_t>(length);
}

CommandOutcome transferOutcome(bool completed) {
    const TransferState& ts = transferState;
    if (commandParser.ctrlCTyped || ts.interruptKey == 'C') return CommandOutcome::kInterrupted;
    if (!completed) return CommandOutcome::kFailed;
    if (ts.state == 'A' || ts.interruptKey != 0 || ts.fileCutShort)
        return CommandOutcome::kEndedShort;
    return CommandOutcome::kSucceeded;
}

void showLastError(const char* text) {
    moveToField(StatusField::kLastError);
    conPrint(text);
}

void showFinalReport(bool interrupted) {
    using namespace transfer_text;
    moveToField(StatusField::kState);
    if (transferState.state == 'C')
        conPrint(transferState.interruptKey || interrupted ? kInterrupted : kCompleted);
    else
        conPrint(kFailed);
    if (sessionFlags.bellAfterTransfer) conPrint("\a\a");
    clearStatusLine();
    moveToField(StatusField::kEndPosition);
}
