// RECEIVE and the receive machine: the partner's send-init, then for every file its
// header, its data and its end of file, and the break that ends the transfer. A
// duplicate of the previous packet (its acknowledgment was lost) is answered again a
// bounded number of times; anything out of order is answered with a NAK.
#include "transfer/receive.h"

#include <cstring>

#include "cmdline/parser.h"
#include "host/fcb.h"
#include "host/printer.h"
#include "machine/console.h"
#include "machine/serial_port.h"
#include "packet/attributes.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/packet_window.h"
#include "packet/status_screen.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "transfer/transfer_common.h"

namespace {

TransferState& ts = transferState;

constexpr int kInitLimit = 16;
constexpr int kStateLimit = 5;
constexpr uint8_t kCtrlZ = 26;
constexpr char kFormFeed = 12;
constexpr uint8_t kDestinationPrinter = 0;
constexpr uint8_t kDestinationDisk = 1;
constexpr uint8_t kDestinationScreen = 2;

uint16_t previousSeq() { return static_cast<uint16_t>((ts.currentSeq + 63) % 64); }

// The partner's send-init has been answered (numbered initAnswerSeq) and no packet of
// the exchange has been accepted since: the partner may not have the answer yet. A
// failed read is then answered with the answer again, never with a NAK for the next
// number, which a partner may take for the acknowledgment of its send-init without the
// parameters in it and go on with the defaults, while this side decodes with the
// parameters agreed.
bool initAnswerUnconfirmed = false;
uint16_t initAnswerSeq = 0;

constexpr char kLengthDiffers[] = "Drovik-MS: File length differs from its attributes";

// The length the file's attribute packet announced, checked at its end of file.
bool lengthAnnounced = false;
uint32_t announcedLength = 0;

// The window of data packets, open from a file's first data packet to its end of file.
ReceiveWindow window;
bool windowOpen = false;

// Reports `message`, sends it to the partner as an error packet, and aborts.
void failWith(const char* message) {
    showLastError(message);
    sendErrorPacket(message, activeParams.blockCheck);
    abortReceive();
}

bool limitReached(int limit, const char* message) {
    if (ts.tries < limit) return false;
    failWith(message);
    return true;
}

void nakAndCount() {
    countRetry();
    sendNak(activeParams.blockCheck);
}

// Sends an acknowledgment numbered `seq` carrying the first `length` characters of
// packetBuffer.data. A send failure aborts; the result says whether it went out.
bool sendAck(uint16_t seq, int length) {
    packetBuffer.seq = seq;
    packetBuffer.dataLength = static_cast<uint16_t>(length);
    if (sendPacket('Y', activeParams.blockCheck)) return true;
    abortReceive();
    return false;
}

// The parameter answer to a send-init; a send failure aborts.
bool sendInitAck(uint16_t seq) {
    const bool sent = answerSendInit(seq);
    if (!sent) abortReceive();
    return sent;
}

// A duplicate of a packet already accepted: its acknowledgment was lost, so it is
// answered again while previousTries allows; anything else out of order gets a NAK.
// Returns without acting when the limit was reached (the machine has aborted).
void answerRepeat(int limit, const char* message, bool sendInit) {
    const uint16_t seq = packetBuffer.seq;
    if (ts.previousTries >= limit) {
        failWith(message);
        return;
    }
    ++ts.previousTries;
    if (seq != previousSeq()) {
        nakAndCount();
        return;
    }
    countRetry();
    ts.tries = 0;
    if (sendInit)
        sendInitAck(seq);
    else
        sendAck(seq, 0);
}

// Appends one character to the output record, writing the full record first.
bool appendToRecord(uint8_t c) {
    if (recordFree <= 0) {
        if (!writeRecord()) return false;
    } else {
        --recordFree;
    }
    recordBuffer[recordPointer++] = c;
    return true;
}

// The file's data ends short of, or past, the length its attributes announced: a
// character lost or doubled on the way. The file is incomplete (SET INCOMPLETE decides
// whether it stays) and both sides end "Failed".
void failLengthCheck() {
    const bool toScreen = sessionFlags.incomingToScreen;
    if (!toScreen) {
        if (sessionFlags.discardIncomplete) {
            discardOutputFile();
        } else {
            const int freeRoom = recordFree;
            if (writeRecord()) {
                trimFileSize(freeRoom);
                abandonOutputFile();
            }
        }
    }
    ts.outputFileOpen = false;
    failWith(kLengthDiffers);
}

void endOfFile(uint16_t seq) {
    ts.currentSeq = static_cast<uint16_t>((ts.currentSeq + 1) % 64);
    ++ts.packetCount;
    const bool toScreen = sessionFlags.incomingToScreen;
    const bool discard =
        ts.interruptKey != 0 || (packetBuffer.dataLength == 1 && packetBuffer.data[0] == 'D');
    if (!discard && lengthAnnounced && decodedBytes != announcedLength) {
        failLengthCheck();
        return;
    }
    // Kept or deleted, a discarded file did not arrive whole.
    if (discard) ts.fileCutShort = true;
    if (discard && sessionFlags.discardIncomplete) {
        if (!toScreen) discardOutputFile();
    } else {
        // The Ctrl-Z ends a stored file or a printout; data typed on the console (a
        // remote command's answer while the destination is the printer) gets none.
        if (!toScreen &&
            (sessionFlags.fileDestination == kDestinationPrinter || sessionFlags.eofCtrlZ)) {
            if (!appendToRecord(kCtrlZ)) {
                abortReceive();
                return;
            }
        }
        const int freeRoom = recordFree;
        if (!writeRecord()) {
            abortReceive();
            return;
        }
        if (!sessionFlags.incomingToScreen) {
            trimFileSize(freeRoom);
            if (!closeOutputFile(discard ? IncomingEnd::kIncomplete : IncomingEnd::kComplete)) {
                ts.outputFileOpen = false;
                abortReceive();
                return;
            }
        }
    }
    ts.outputFileOpen = false;
    if (ts.interruptKey == 'X') {
        clearWarningField();
        ts.interruptKey = 0;
    }
    if (sessionFlags.fileDestination != kDestinationDisk && !sessionFlags.incomingToScreen)
        printerOut(kFormFeed);
    ts.previousTries = ts.tries;
    ts.tries = 0;
    if (sendAck(seq, 0)) ts.state = 'F';
}

void receiveInitState() {
    if (limitReached(kInitLimit, transfer_text::kNoInitiate)) return;
    ++ts.tries;
    uint8_t type;
    if (ts.pendingPacket) {
        ts.pendingPacket = false;
        type = ts.pendingPacketType;
    } else {
        type = receivePacket(kExchangeCheck);
    }
    if (type == 0) {
        nakAndCount();
        return;
    }
    acceptSendInit(type);
}

// Reads a packet once the block check has been agreed, with the agreed check. The
// reader checks a repeated send-init with type 1, but that changes nothing: the agreed
// type stays, so a repeated send-init is answered as the first was and neither a lost
// acknowledgment nor noise weakens the check of the rest of the transfer.
uint8_t receiveWithAgreedCheck() { return receivePacket(activeParams.blockCheck); }

void fileHeaderState() {
    if (limitReached(kStateLimit, transfer_text::kNoFileName)) return;
    ++ts.tries;
    const uint8_t type = receiveWithAgreedCheck();
    if (type == 0) {
        // A key that ended the read ends the machine: its NAK goes out as ever.
        if (initAnswerUnconfirmed && ts.state != 'A') {
            countRetry();
            sendInitAck(initAnswerSeq);
        } else {
            nakAndCount();
        }
        return;
    }
    if (type != 'S') decodeInPlace();
    acceptFileHeader(type);
}

// The attribute packet of the file just announced: its length is checked at the end
// of file and gives the percentage shown, its time the stored file's time once the
// file is whole.
void acceptAttributes(uint16_t seq) {
    const FileAttributes a = parseAttributes(packetBuffer.data, packetBuffer.dataLength);
    ts.currentSeq = static_cast<uint16_t>((ts.currentSeq + 1) % 64);
    ++ts.packetCount;
    ts.previousTries = ts.tries;
    ts.tries = 0;
    lengthAnnounced = a.hasLength;
    announcedLength = a.length;
    if (a.hasLength) percentUnit = a.length / 100;
    if (a.hasTime && !sessionFlags.incomingToScreen && !fcbIsPrinter(fileFcb))
        setIncomingFileTime(a.time);
    sendAck(seq, 0);  // empty: the file is taken
}

void sendNakFor(int seq) {
    packetBuffer.seq = static_cast<uint16_t>(seq);
    packetBuffer.dataLength = 0;
    if (!sendPacket('N', activeParams.blockCheck)) abortReceive();
}

// The line's input is never discarded while a window is agreed (see applyExtensions):
// packets of the window may already wait when a NAK goes out for a damaged one.
void closeWindow() { windowOpen = false; }

// Acknowledges data packet `seq`: with the interruption key, when one is set, which
// asks the sender to stop.
void acknowledgeData(int seq) {
    int length = 0;
    if (ts.interruptKey == 'X' || ts.interruptKey == 'Z') {
        packetBuffer.data[0] = ts.interruptKey;
        length = 1;
    }
    sendAck(static_cast<uint16_t>(seq), length);
}

// Writes one data field into the file, unless the file is being discarded.
bool writeData(const uint8_t* data, int length) {
    if (ts.interruptKey && sessionFlags.discardIncomplete) return true;
    if (decodeData(length, data, writeRecord)) return true;
    abortReceive();
    return false;
}

// A sound data packet under the window: kept (written at once when it is the next in
// order, with those held after it), acknowledged on its own; a new packet NAKs each
// gap it shows that was not asked for lately (ReceiveWindow::nextNak), a repeat none.
void windowedData(int seq) {
    if (!windowOpen) {
        window.start(ts.currentSeq, agreedExtensions.window);
        windowOpen = true;
    }
    switch (window.arrive(seq)) {
        case ReceiveWindow::Arrival::kNew: {
            ++ts.packetCount;
            ts.tries = 0;
            if (seq == window.expected()) {
                int taken = 0;
                window.takeInOrder(&taken);
                if (!writeData(packetBuffer.data, packetBuffer.dataLength)) return;
                acknowledgeData(seq);
            } else {
                std::memcpy(windowSlotData(seq), packetBuffer.data, packetBuffer.dataLength);
                windowSlotLength(seq) = packetBuffer.dataLength;
                acknowledgeData(seq);
            }
            for (int held = 0; ts.state != 'A' && window.takeInOrder(&held);)
                if (!writeData(windowSlotData(held), windowSlotLength(held))) return;
            break;
        }
        case ReceiveWindow::Arrival::kAgain:
            // Its acknowledgment was lost: under a window several such packets may
            // come in a row, each bounded by the sender's own attempts, so they take
            // none of this side's.
            --ts.tries;
            countRetry();
            acknowledgeData(seq);
            break;
        case ReceiveWindow::Arrival::kOutside:
            countRetry();
            break;
    }
    ts.currentSeq = static_cast<uint16_t>(window.expected());
    for (int missing = window.nextNak(); missing >= 0 && ts.state != 'A';
         missing = window.nextNak())
        sendNakFor(missing);
}

void dataState() {
    if (limitReached(kStateLimit, transfer_text::kNoData)) return;
    ++ts.tries;
    const uint8_t type = receiveWithAgreedCheck();
    if (type == 0) {
        if (windowOpen) {
            // A NAK names the packet missing; damage alone asks for it only once.
            countRetry();
            const bool damaged = lastReadFailure == ReadFailure::kDamaged;
            const int missing = damaged ? window.nakAfterDamage() : window.nakAfterTimeout();
            if (missing >= 0) sendNakFor(missing);
            // Damage that asks for nothing takes none of this side's attempts: the
            // partner sends each packet of its window a bounded number of times. A
            // line that brings only damage still ends the transfer, once the damaged
            // packets in a row outnumber what the window's attempts add up to.
            if (damaged && missing < 0 && window.damagedInRow() <= kStateLimit * window.size())
                --ts.tries;
            return;
        }
        nakAndCount();
        return;
    }
    const uint16_t seq = packetBuffer.seq;
    // Attributes are printable as they stand: they are not decoded.
    if (type == 'A' && agreedExtensions.attributes && !windowOpen) {
        if (seq == ts.currentSeq)
            acceptAttributes(seq);
        else
            answerRepeat(kStateLimit, transfer_text::kNoData, false);
        return;
    }
    // Data goes straight from the packet into the output record.
    if (type != 'D') decodeInPlace();
    if (type == 'D' && windowInUse()) {
        windowedData(seq);
        return;
    }
    switch (type) {
        case 'D': {
            if (seq != ts.currentSeq) {
                answerRepeat(kStateLimit, transfer_text::kNoData, false);
                return;
            }
            ts.currentSeq = static_cast<uint16_t>((ts.currentSeq + 1) % 64);
            ++ts.packetCount;
            ts.previousTries = ts.tries;
            if (!(ts.interruptKey && sessionFlags.discardIncomplete)) {
                if (!decodeData(packetBuffer.dataLength, packetBuffer.data, writeRecord)) {
                    abortReceive();
                    return;
                }
            }
            ts.tries = 0;
            int length = 0;
            if (ts.interruptKey == 'X' || ts.interruptKey == 'Z') {
                packetBuffer.data[0] = ts.interruptKey;  // asks the sender to stop
                length = 1;
            }
            sendAck(seq, length);
            return;
        }
        case 'F':
        case 'X':
            answerRepeat(kStateLimit, transfer_text::kNoFileName, false);
            return;
        case 'Z':
            if (seq != ts.currentSeq) {
                nakAndCount();
                return;
            }
            closeWindow();
            endOfFile(seq);
            return;
        case 'E':
            showErrorPacket();
            abortReceive();
            return;
        default:
            abortReceive();
            return;
    }
}

}  // namespace

bool answerSendInit(uint16_t seq) {
    buildSendInitData();
    packetBuffer.seq = seq;
    packetBuffer.dataLength = 9;
    appendExtensionAnswer();
    if (!sendPacket('Y', kExchangeCheck)) return false;
    initAnswerUnconfirmed = true;
    initAnswerSeq = seq;
    return true;
}

void sendNak(uint8_t check) {
    packetBuffer.seq = ts.currentSeq;
    packetBuffer.dataLength = 0;
    if (!sendPacket('N', check)) abortReceive();
}

void abortReceive() {
    if (ts.outputFileOpen && !sessionFlags.incomingToScreen) abandonOutputFile();
    ts.outputFileOpen = false;
    ts.state = 'A';
}

void acceptSendInit(uint8_t type) {
    if (type == 'E') {
        showErrorPacket();
        abortReceive();
        return;
    }
    if (type != 'S') {
        abortReceive();
        return;
    }
    const uint16_t seq = packetBuffer.seq;
    ts.previousTries = ts.tries;
    ts.tries = 0;
    ts.currentSeq = static_cast<uint16_t>((seq + 1) % 64);
    ++ts.packetCount;
    // The partner's fields first, so that the answer states the values agreed.
    resetPacketLink();
    forgetExtensions();
    mergeSendInitData(packetBuffer.dataLength);
    if (sendInitAck(seq)) {
        applyExtensions();
        ts.state = 'F';
    }
}

void acceptFileHeader(uint8_t type) {
    const uint16_t seq = packetBuffer.seq;
    switch (type) {
        case 'S':
            answerRepeat(kInitLimit, transfer_text::kNoInitiate, true);
            return;
        case 'Z':
            answerRepeat(kStateLimit, transfer_text::kNoEndOfFile, false);
            return;
        case 'F':
        case 'X':
            if (seq != ts.currentSeq) {
                sendNak(activeParams.blockCheck);
                return;
            }
            ts.currentSeq = static_cast<uint16_t>((ts.currentSeq + 1) % 64);
            ++ts.packetCount;
            if (!createOutputFile()) {
                abortReceive();
                return;
            }
            ts.outputFileOpen = true;
            initAnswerUnconfirmed = false;
            initRecordBuffer();
            lengthAnnounced = false;
            closeWindow();
            ts.previousTries = ts.tries;
            ts.tries = 0;
            if (sendAck(seq, 0)) ts.state = 'D';
            return;
        case 'B':
            if (seq != ts.currentSeq) {
                sendNak(activeParams.blockCheck);
                return;
            }
            initAnswerUnconfirmed = false;
            if (sendAck(seq, 0)) ts.state = 'C';
            return;
        case 'E':
            showErrorPacket();
            abortReceive();
            return;
        default:
            abortReceive();
            return;
    }
}

bool runReceiveMachine() {
    ts.fileCutShort = false;
    while (ts.state != 'C' && ts.state != 'A') {
        if (!sessionFlags.incomingToScreen && !sessionFlags.remoteMode) {
            moveToField(StatusField::kPackets);
            printDecimal(ts.packetCount);
        }
        switch (ts.state) {
            case 'R':
                receiveInitState();
                break;
            case 'F':
                fileHeaderState();
                break;
            case 'D':
                dataState();
                break;
            default:
                abortReceive();
                break;
        }
    }
    // Ctrl-C or Ctrl-E ends the loop with a file still open: close it, kept as far
    // as it came, as every other abort does.
    if (ts.outputFileOpen) abortReceive();
    initAnswerUnconfirmed = false;
    closeWindow();

    releaseLine();
    if (sessionFlags.incomingToScreen) {
        if (sessionFlags.fileDestination != kDestinationScreen) sessionFlags.incomingToScreen = 0;
        return true;
    }
    if (!sessionFlags.remoteMode) showFinalReport(ts.fileCutShort);
    return true;
}

bool startReceive() {
    ts.interruptKey = 0;
    ts.packetCount = 0;
    ts.retryCount = 0;
    ts.currentSeq = 0;
    ts.tries = 0;
    if (!serialOpen()) return false;
    if (!sessionFlags.remoteMode) {
        initRecordBuffer();
        if (sessionFlags.fileDestination != kDestinationScreen) {
            moveToField(StatusField::kState);
            conPrint(transfer_text::kReceivingLine);
            moveToField(StatusField::kRetries);
            printDecimal(ts.retryCount);
        }
    }
    ts.state = 'R';
    return runReceiveMachine();
}

bool receiveCommand() {
    ts.driveGiven = false;
    ts.localNameGiven = false;
    if (!parseFileSpec(fileFcb,
                       " Confirm with carriage return or specify name  to use for incoming file ",
                       true, true))
        return false;
    ts.wildcardSpec = 0;
    if (!confirmLine()) return false;
    if (!sessionFlags.remoteMode && sessionFlags.fileDestination != kDestinationScreen)
        showStatusScreen();
    // RECEIVE sends nothing before the partner's send-init; the type an earlier command
    // sent last (an unanswered 'S') must not make that send-init look like an echo.
    packetBuffer.lastSentType = 0;
    return startReceive();
}
