#include "transfer/transfer_common.h"

#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "console/console.h"
#include "line/serial_port.h"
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

namespace {

// The data budget of a packet of `packetLength` counted characters, of which LEN or
// LENX counts `header` besides the data and the check. One character is kept for the
// element that ends past the budget.
int dataLengthFor(const Transfer& t, int packetLength, int header) {
    int length = packetLength - header - activeParams.blockCheck - 1;
    if (eightBitPrefixing()) length -= 1;
    if (t.record.repeatPrefix != 0) length -= 2;
    return length < 1 ? 1 : length;
}

}  // namespace

// A plain packet counts its SEQ and TYPE in LEN.
int plainDataLength(const Transfer& t) { return dataLengthFor(t, activeParams.sendPacketSize, 2); }

void computeMaxDataLength(const Transfer& t) {
    // A long packet counts only its data and check in LENX.
    const int longLength = longSendLength(t);
    transferState.maxDataLength = static_cast<uint16_t>(
        longLength > 0 ? dataLengthFor(t, longLength, 0) : plainDataLength(t));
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
