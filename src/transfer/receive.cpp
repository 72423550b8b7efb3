// RECEIVE and the receive machine: the partner's send-init, then for every file its
// header, its data and its end of file, and the break that ends the transfer. A
// duplicate of the previous packet (its acknowledgment was lost) is answered again a
// bounded number of times; anything out of order is answered with a NAK.
#include "transfer/receive.h"

#include <cstring>

#include "cmdline/parser.h"
#include "console/console.h"
#include "host/fcb.h"
#include "host/printer.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/attributes.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/packet_window.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "transfer/transfer_common.h"

namespace {

constexpr int kInitLimit = 16;
constexpr int kStateLimit = 5;
constexpr uint8_t kCtrlZ = 26;
constexpr char kFormFeed = 12;
constexpr uint8_t kDestinationPrinter = 0;
constexpr uint8_t kDestinationDisk = 1;
constexpr uint8_t kDestinationScreen = 2;

uint16_t previousSeq(const Transfer& t) { return static_cast<uint16_t>((t.currentSeq + 63) % 64); }

constexpr char kLengthDiffers[] = "Drovik-MS: File length differs from its attributes";

// Reports `message`, sends it to the partner as an error packet, and aborts.
void failWith(Transfer& t, const char* message) {
    showLastError(message);
    sendErrorPacket(t, message, t.params.blockCheck);
    abortReceive(t);
}

bool limitReached(Transfer& t, int limit, const char* message) {
    if (t.tries < limit) return false;
    failWith(t, message);
    return true;
}

void nakAndCount(Transfer& t) {
    countRetry(t);
    sendNak(t, t.params.blockCheck);
}

// Sends an acknowledgment numbered `seq` carrying the first `length` characters of
// t.packet.data. A send failure aborts; the result says whether it went out.
bool sendAck(Transfer& t, uint16_t seq, int length) {
    t.packet.seq = seq;
    t.packet.dataLength = static_cast<uint16_t>(length);
    if (sendPacket(t, 'Y', t.params.blockCheck)) return true;
    abortReceive(t);
    return false;
}

// The parameter answer to a send-init; a send failure aborts.
bool sendInitAck(Transfer& t, uint16_t seq) {
    const bool sent = answerSendInit(t, seq);
    if (!sent) abortReceive(t);
    return sent;
}

// A duplicate of a packet already accepted: its acknowledgment was lost, so it is
// answered again while previousTries allows; anything else out of order gets a NAK.
// Returns without acting when the limit was reached (the machine has aborted).
void answerRepeat(Transfer& t, int limit, const char* message, bool sendInit) {
    const uint16_t seq = t.packet.seq;
    if (t.previousTries >= limit) {
        failWith(t, message);
        return;
    }
    ++t.previousTries;
    if (seq != previousSeq(t)) {
        nakAndCount(t);
        return;
    }
    countRetry(t);
    t.tries = 0;
    if (sendInit)
        sendInitAck(t, seq);
    else
        sendAck(t, seq, 0);
}

// Appends one character to the output record, writing the full record first.
bool appendToRecord(Transfer& t, uint8_t c) {
    if (t.record.free <= 0) {
        if (!writeRecord(t)) return false;
    } else {
        --t.record.free;
    }
    t.record.buffer[t.record.pointer++] = c;
    return true;
}

// The file's data ends short of, or past, the length its attributes announced: a
// character lost or doubled on the way. The file is incomplete (SET INCOMPLETE decides
// whether it stays) and both sides end "Failed".
void failLengthCheck(Transfer& t) {
    const bool toScreen = sessionFlags.incomingToScreen;
    if (!toScreen) {
        if (sessionFlags.discardIncomplete) {
            discardOutputFile(t);
        } else {
            const int freeRoom = t.record.free;
            if (writeRecord(t)) {
                trimFileSize(t.file.fcb, freeRoom);
                abandonOutputFile(t);
            }
        }
    }
    t.outputFileOpen = false;
    failWith(t, kLengthDiffers);
}

void endOfFile(Transfer& t, uint16_t seq) {
    t.currentSeq = static_cast<uint16_t>((t.currentSeq + 1) % 64);
    ++t.packetCount;
    const bool toScreen = sessionFlags.incomingToScreen;
    const bool discard =
        t.interruptKey != 0 || (t.packet.dataLength == 1 && t.packet.data[0] == 'D');
    if (!discard && t.receiving.lengthAnnounced &&
        t.record.decodedBytes != t.receiving.announcedLength) {
        failLengthCheck(t);
        return;
    }
    // Kept or deleted, a discarded file did not arrive whole.
    if (discard) t.fileCutShort = true;
    if (discard && sessionFlags.discardIncomplete) {
        if (!toScreen) discardOutputFile(t);
    } else {
        // The Ctrl-Z ends a stored file or a printout; data typed on the console (a
        // remote command's answer while the destination is the printer) gets none.
        if (!toScreen &&
            (sessionFlags.fileDestination == kDestinationPrinter || sessionFlags.eofCtrlZ)) {
            if (!appendToRecord(t, kCtrlZ)) {
                abortReceive(t);
                return;
            }
        }
        const int freeRoom = t.record.free;
        if (!writeRecord(t)) {
            abortReceive(t);
            return;
        }
        if (!sessionFlags.incomingToScreen) {
            trimFileSize(t.file.fcb, freeRoom);
            if (!closeOutputFile(t, discard ? IncomingEnd::kIncomplete : IncomingEnd::kComplete)) {
                t.outputFileOpen = false;
                abortReceive(t);
                return;
            }
        }
    }
    t.outputFileOpen = false;
    if (t.interruptKey == 'X') {
        clearWarningField();
        t.interruptKey = 0;
    }
    if (sessionFlags.fileDestination != kDestinationDisk && !sessionFlags.incomingToScreen)
        printerOut(kFormFeed);
    t.previousTries = t.tries;
    t.tries = 0;
    if (sendAck(t, seq, 0)) t.state = TransferState::kFileHeader;
}

void receiveInitState(Transfer& t) {
    if (limitReached(t, kInitLimit, transfer_text::kNoInitiate)) return;
    ++t.tries;
    uint8_t type;
    if (t.pendingPacket) {
        t.pendingPacket = false;
        type = t.pendingPacketType;
    } else {
        type = receivePacket(t, kExchangeCheck);
    }
    if (type == 0) {
        nakAndCount(t);
        return;
    }
    acceptSendInit(t, type);
}

// Reads a packet once the block check has been agreed, with the agreed check. The
// reader checks a repeated send-init with type 1, but that changes nothing: the agreed
// type stays, so a repeated send-init is answered as the first was and neither a lost
// acknowledgment nor noise weakens the check of the rest of the transfer.
uint8_t receiveWithAgreedCheck(Transfer& t) { return receivePacket(t, t.params.blockCheck); }

void fileHeaderState(Transfer& t) {
    if (limitReached(t, kStateLimit, transfer_text::kNoFileName)) return;
    ++t.tries;
    const uint8_t type = receiveWithAgreedCheck(t);
    if (type == 0) {
        // A key that ended the read ends the machine: its NAK goes out as ever.
        if (t.receiving.initAnswerUnconfirmed && t.state != TransferState::kAbort) {
            countRetry(t);
            sendInitAck(t, t.receiving.initAnswerSeq);
        } else {
            nakAndCount(t);
        }
        return;
    }
    if (type != 'S') decodeInPlace(t);
    acceptFileHeader(t, type);
}

// The attribute packet of the file just announced: its length is checked at the end
// of file and gives the percentage shown, its time the stored file's time once the
// file is whole.
void acceptAttributes(Transfer& t, uint16_t seq) {
    const FileAttributes a = parseAttributes(t.packet.data, t.packet.dataLength);
    t.currentSeq = static_cast<uint16_t>((t.currentSeq + 1) % 64);
    ++t.packetCount;
    t.previousTries = t.tries;
    t.tries = 0;
    t.receiving.lengthAnnounced = a.hasLength;
    t.receiving.announcedLength = a.length;
    if (a.hasLength) t.file.percentUnit = a.length / 100;
    if (a.hasTime && !sessionFlags.incomingToScreen && !fcbIsPrinter(t.file.fcb))
        setIncomingFileTime(t, a.time);
    sendAck(t, seq, 0);  // empty: the file is taken
}

void sendNakFor(Transfer& t, int seq) {
    t.packet.seq = static_cast<uint16_t>(seq);
    t.packet.dataLength = 0;
    if (!sendPacket(t, 'N', t.params.blockCheck)) abortReceive(t);
}

// The line's input is never discarded while a t.receiving.window is agreed (see applyExtensions):
// packets of the t.receiving.window may already wait when a NAK goes out for a damaged one.
// The answers gathered inside it go out as it closes.
void closeWindow(Transfer& t) {
    t.receiving.windowOpen = false;
    t.link.gatherAnswers = 0;
    if (!sendGatheredAnswers(t) && t.state != TransferState::kAbort) abortReceive(t);
}

// Acknowledges data packet `seq`: with the interruption key, when one is set, which
// asks the sender to stop.
void acknowledgeData(Transfer& t, int seq) {
    int length = 0;
    if (t.interruptKey == 'X' || t.interruptKey == 'Z') {
        t.packet.data[0] = t.interruptKey;
        length = 1;
    }
    sendAck(t, static_cast<uint16_t>(seq), length);
}

// Writes one data field into the file, unless the file is being discarded.
bool writeData(Transfer& t, const uint8_t* data, int length) {
    if (t.interruptKey && sessionFlags.discardIncomplete) return true;
    if (decodeData(t, length, data, writeRecord)) return true;
    abortReceive(t);
    return false;
}

// A sound data packet under the window: kept (written at once when it is the next in
// order, with those held after it), acknowledged on its own; a new packet NAKs each
// gap it shows that was not asked for lately (ReceiveWindow::nextNak), a repeat none.
void windowedData(Transfer& t, int seq) {
    if (!t.receiving.windowOpen) {
        t.receiving.window.start(t.currentSeq, t.extensions.agreed.window);
        t.receiving.windowOpen = true;
        // While packets keep coming, their answers leave a few at a time, in one write
        // (each still a packet of its own): a quarter of the window, so that the
        // partner always has most of its window to send in.
        t.link.gatherAnswers = t.extensions.agreed.window / 4;
    }
    switch (t.receiving.window.arrive(seq)) {
        case ReceiveWindow::Arrival::kNew: {
            ++t.packetCount;
            t.tries = 0;
            if (seq == t.receiving.window.expected()) {
                int taken = 0;
                t.receiving.window.takeInOrder(&taken);
                if (!writeData(t, t.packet.data, t.packet.dataLength)) return;
                acknowledgeData(t, seq);
            } else {
                std::memcpy(t.windowSlots->data(seq), t.packet.data, t.packet.dataLength);
                t.windowSlots->length(seq) = t.packet.dataLength;
                acknowledgeData(t, seq);
            }
            for (int held = 0;
                 t.state != TransferState::kAbort && t.receiving.window.takeInOrder(&held);)
                if (!writeData(t, t.windowSlots->data(held), t.windowSlots->length(held))) return;
            break;
        }
        case ReceiveWindow::Arrival::kAgain:
            // Its acknowledgment was lost: under a t.receiving.window several such packets may
            // come in a row, each bounded by the sender's own attempts, so they take
            // none of this side's.
            --t.tries;
            countRetry(t);
            acknowledgeData(t, seq);
            break;
        case ReceiveWindow::Arrival::kOutside:
            countRetry(t);
            break;
    }
    t.currentSeq = static_cast<uint16_t>(t.receiving.window.expected());
    for (int missing = t.receiving.window.nextNak();
         missing >= 0 && t.state != TransferState::kAbort; missing = t.receiving.window.nextNak())
        sendNakFor(t, missing);
}

void dataState(Transfer& t) {
    if (limitReached(t, kStateLimit, transfer_text::kNoData)) return;
    ++t.tries;
    const uint8_t type = receiveWithAgreedCheck(t);
    if (type == 0) {
        if (t.receiving.windowOpen) {
            // A NAK names the packet missing; damage alone asks for it only once.
            countRetry(t);
            const bool damaged = t.lastReadFailure == ReadFailure::kDamaged;
            const int missing = damaged ? t.receiving.window.nakAfterDamage()
                                        : t.receiving.window.nakAfterTimeout();
            if (missing >= 0) sendNakFor(t, missing);
            // Damage that asks for nothing takes none of this side's attempts: the
            // partner sends each packet of its t.receiving.window a bounded number of times. A
            // line that brings only damage still ends the transfer, once the damaged
            // packets in a row outnumber what the t.receiving.window's attempts add up to.
            if (damaged && missing < 0 &&
                t.receiving.window.damagedInRow() <= kStateLimit * t.receiving.window.size())
                --t.tries;
            return;
        }
        nakAndCount(t);
        return;
    }
    const uint16_t seq = t.packet.seq;
    // Attributes are printable as they stand: they are not decoded.
    if (type == 'A' && t.extensions.agreed.attributes && !t.receiving.windowOpen) {
        if (seq == t.currentSeq)
            acceptAttributes(t, seq);
        else
            answerRepeat(t, kStateLimit, transfer_text::kNoData, false);
        return;
    }
    // Data goes straight from the packet into the output record.
    if (type != 'D') decodeInPlace(t);
    if (type == 'D' && windowInUse(t)) {
        windowedData(t, seq);
        return;
    }
    switch (type) {
        case 'D': {
            if (seq != t.currentSeq) {
                answerRepeat(t, kStateLimit, transfer_text::kNoData, false);
                return;
            }
            t.currentSeq = static_cast<uint16_t>((t.currentSeq + 1) % 64);
            ++t.packetCount;
            t.previousTries = t.tries;
            if (!(t.interruptKey && sessionFlags.discardIncomplete)) {
                if (!decodeData(t, t.packet.dataLength, t.packet.data, writeRecord)) {
                    abortReceive(t);
                    return;
                }
            }
            t.tries = 0;
            int length = 0;
            if (t.interruptKey == 'X' || t.interruptKey == 'Z') {
                t.packet.data[0] = t.interruptKey;  // asks the sender to stop
                length = 1;
            }
            sendAck(t, seq, length);
            return;
        }
        case 'F':
        case 'X':
            answerRepeat(t, kStateLimit, transfer_text::kNoFileName, false);
            return;
        case 'Z':
            if (seq != t.currentSeq) {
                nakAndCount(t);
                return;
            }
            closeWindow(t);
            endOfFile(t, seq);
            return;
        case 'E':
            showErrorPacket(t);
            abortReceive(t);
            return;
        default:
            abortReceive(t);
            return;
    }
}

}  // namespace

bool answerSendInit(Transfer& t, uint16_t seq) {
    buildSendInitData(t);
    t.packet.seq = seq;
    t.packet.dataLength = 9;
    appendExtensionAnswer(t);
    if (!sendPacket(t, 'Y', kExchangeCheck)) return false;
    t.receiving.initAnswerUnconfirmed = true;
    t.receiving.initAnswerSeq = seq;
    return true;
}

void sendNak(Transfer& t, uint8_t check) {
    t.packet.seq = t.currentSeq;
    t.packet.dataLength = 0;
    if (!sendPacket(t, 'N', check)) abortReceive(t);
}

void abortReceive(Transfer& t) {
    if (t.outputFileOpen && !sessionFlags.incomingToScreen) abandonOutputFile(t);
    t.outputFileOpen = false;
    t.state = TransferState::kAbort;
}

void acceptSendInit(Transfer& t, uint8_t type) {
    if (type == 'E') {
        showErrorPacket(t);
        abortReceive(t);
        return;
    }
    if (type != 'S') {
        abortReceive(t);
        return;
    }
    const uint16_t seq = t.packet.seq;
    t.previousTries = t.tries;
    t.tries = 0;
    t.currentSeq = static_cast<uint16_t>((seq + 1) % 64);
    ++t.packetCount;
    // The partner's fields first, so that the answer states the values agreed.
    forgetExtensions(t);
    mergeSendInitData(t, t.packet.dataLength);
    if (sendInitAck(t, seq)) {
        applyExtensions(t);
        t.state = TransferState::kFileHeader;
    }
}

void acceptFileHeader(Transfer& t, uint8_t type) {
    const uint16_t seq = t.packet.seq;
    switch (type) {
        case 'S':
            answerRepeat(t, kInitLimit, transfer_text::kNoInitiate, true);
            return;
        case 'Z':
            answerRepeat(t, kStateLimit, transfer_text::kNoEndOfFile, false);
            return;
        case 'F':
        case 'X':
            if (seq != t.currentSeq) {
                sendNak(t, t.params.blockCheck);
                return;
            }
            t.currentSeq = static_cast<uint16_t>((t.currentSeq + 1) % 64);
            ++t.packetCount;
            if (!createOutputFile(t)) {
                abortReceive(t);
                return;
            }
            t.outputFileOpen = true;
            t.receiving.initAnswerUnconfirmed = false;
            initRecordBuffer(t);
            t.receiving.lengthAnnounced = false;
            closeWindow(t);
            t.previousTries = t.tries;
            t.tries = 0;
            if (sendAck(t, seq, 0)) t.state = TransferState::kData;
            return;
        case 'B':
            if (seq != t.currentSeq) {
                sendNak(t, t.params.blockCheck);
                return;
            }
            t.receiving.initAnswerUnconfirmed = false;
            if (sendAck(t, seq, 0)) t.state = TransferState::kComplete;
            return;
        case 'E':
            showErrorPacket(t);
            abortReceive(t);
            return;
        default:
            abortReceive(t);
            return;
    }
}

bool runReceiveMachine(Transfer& t) {
    t.fileCutShort = false;
    while (t.state != TransferState::kComplete && t.state != TransferState::kAbort) {
        if (!sessionFlags.incomingToScreen && !sessionFlags.remoteMode)
            t.progress->packetsCounted(t.packetCount);
        switch (t.state) {
            case TransferState::kReceiveInit:
                receiveInitState(t);
                break;
            case TransferState::kFileHeader:
                fileHeaderState(t);
                break;
            case TransferState::kData:
                dataState(t);
                break;
            default:
                abortReceive(t);
                break;
        }
    }
    // Ctrl-C or Ctrl-E ends the loop with a file still open: close it, kept as far
    // as it came, as every other abort does.
    if (t.outputFileOpen) abortReceive(t);
    t.receiving.initAnswerUnconfirmed = false;
    closeWindow(t);

    releaseLine(t);
    if (sessionFlags.incomingToScreen) {
        if (sessionFlags.fileDestination != kDestinationScreen) sessionFlags.incomingToScreen = 0;
        return true;
    }
    if (!sessionFlags.remoteMode) showFinalReport(t);
    return true;
}

bool startReceive(Transfer& t) {
    restartReceiveCounts(t);
    if (!serialOpen()) return false;
    if (!sessionFlags.remoteMode) {
        initRecordBuffer(t);
        if (sessionFlags.fileDestination != kDestinationScreen) {
            moveToField(StatusField::kState);
            conPrint(transfer_text::kReceivingLine);
            t.progress->retriesCounted(t.retryCount);
        }
    }
    t.state = TransferState::kReceiveInit;
    return runReceiveMachine(t);
}

CommandOutcome receiveCommand() {
    Transfer t;
    t.marks.driveGiven = false;
    t.marks.localNameGiven = false;
    if (!parseFileSpec(t.file.fcb, t.marks,
                       " Confirm with carriage return or specify name  to use for incoming file ",
                       true, true))
        return endTransfer(t, false, activeParams);
    t.marks.wildcard = false;
    if (!confirmLine()) return endTransfer(t, false, activeParams);
    if (!sessionFlags.remoteMode && sessionFlags.fileDestination != kDestinationScreen)
        showStatusScreen(t.display);
    // RECEIVE sends nothing before the partner's send-init; its record is new, so the
    // type an earlier command sent last (an unanswered 'S') cannot make that send-init
    // look like an echo.
    return endTransfer(t, startReceive(t), activeParams);
}
