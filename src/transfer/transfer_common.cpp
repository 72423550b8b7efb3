/*
 * Keeps the bookkeeping the transfer machines have in common, all of it in the Transfer passed in.
 * An accepted acknowledgment moves the sequence number on and restarts the tries; one for another
 * packet is counted as a retry until the state is kAbort, which a displayed error packet sets. At
 * the end the state, interruptKey and fileCutShort decide both the command's outcome and the final
 * word on the screen.
 */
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

void releaseLine(Transfer& t) {
    forgetExtensions(t);
    if (!t.serverHoldsLine) serialClose();
}

AckResult checkAck(Transfer& t, uint8_t type) {
    if (type != 'Y' && type != 'N') return AckResult::kOther;
    // A NAK for the next number means that the partner has the current packet and waits for the
    // one after it. With currentSeq 63 a 'Y' must carry 63 and an 'N' must carry 0 (64 % 64); an
    // 'N' for 63 itself is a retry.
    const uint16_t wanted =
        type == 'Y' ? t.currentSeq : static_cast<uint16_t>((t.currentSeq + 1) % 64);
    if (t.packet.seq != wanted) {
        countRetry(t);
        return AckResult::kRetry;
    }
    t.currentSeq = static_cast<uint16_t>((t.currentSeq + 1) % 64);
    ++t.packetCount;
    t.previousTries = t.tries;
    t.tries = 0;
    return AckResult::kAccepted;
}

void restartReceiveCounts(Transfer& t) {
    t.interruptKey = 0;
    t.packetCount = 0;
    t.retryCount = 0;
    t.currentSeq = 0;
    t.tries = 0;
}

void countRetry(Transfer& t) {
    if (t.state == TransferState::kAbort) return;
    ++t.retryCount;
    t.progress->retriesCounted(t.retryCount);
}

void printDollarText(const char* text) {
    std::string_view s(text);
    const size_t dollar = s.find('$');
    if (dollar != std::string_view::npos) s = s.substr(0, dollar);
    conPrint(s);
}

void showErrorPacket(Transfer& t) {
    t.state = TransferState::kAbort;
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
    // With 94 counted characters, a 1-character check and both prefixes in force, a plain packet
    // gets 94 - 2 - 1 - 1 - 1 - 2 = 87.
    int length = packetLength - header - t.params.blockCheck - 1;
    if (eightBitPrefixing(t.params)) length -= 1;
    if (t.record.repeatPrefix != 0) length -= 2;
    // The floor of 1 also keeps a negative budget from wrapping in computeMaxDataLength's cast to
    // uint16_t.
    return length < 1 ? 1 : length;
}

}  // namespace

// A plain packet counts its SEQ and TYPE in LEN.
int plainDataLength(const Transfer& t) { return dataLengthFor(t, t.params.sendPacketSize, 2); }

void computeMaxDataLength(Transfer& t) {
    // A long packet counts only its data and check in LENX.
    const int longLength = longSendLength(t);
    t.maxDataLength = static_cast<uint16_t>(longLength > 0 ? dataLengthFor(t, longLength, 0)
                                                           : plainDataLength(t));
}

CommandOutcome endTransfer(const Transfer& t, bool completed, PacketParams& kept) {
    kept = t.params;
    // Tested before `completed`, so a handler that gave up after a Ctrl-C reports kInterrupted and
    // not kFailed.
    if (commandParser.ctrlCTyped || t.interruptKey == 'C') return CommandOutcome::kInterrupted;
    if (!completed) return CommandOutcome::kFailed;
    if (t.state == TransferState::kAbort || t.interruptKey != 0 || t.fileCutShort)
        return CommandOutcome::kEndedShort;
    return CommandOutcome::kSucceeded;
}

void showLastError(const char* text) {
    moveToField(StatusField::kLastError);
    conPrint(text);
}

void showFinalReport(const Transfer& t) {
    using namespace transfer_text;
    moveToField(StatusField::kState);
    if (t.state == TransferState::kComplete)
        conPrint(t.interruptKey || t.fileCutShort ? kInterrupted : kCompleted);
    else
        conPrint(kFailed);
    if (sessionFlags.bellAfterTransfer) conPrint("\a\a");
    clearStatusLine();
    moveToField(StatusField::kEndPosition);
}
