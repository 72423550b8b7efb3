// SEND and the send machine: one send-init, then for every file of the group a file
// header, its attributes (when agreed), its data packets and its end of file, and one
// break at the end. Every packet is stop-and-wait (sent, then its acknowledgment
// awaited) except the data packets under an agreed t.sending.window, which go out while their
// numbers lie in the t.sending.window, before their acknowledgments.
#include "transfer/send.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "console/console.h"
#include "host/clock.h"
#include "host/fcb.h"
#include "host/long_names.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/attributes.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/packet_lengths.h"
#include "packet/packet_window.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "transfer/transfer_common.h"

namespace {

constexpr int kInitLimit = 16;
constexpr int kStateLimit = 5;
constexpr char kNoDataAck[] = "Unable to send data";

// Encodes the next data packet with the length in force (packet/packet_lengths.h):
// its length, or -1 at the end of the file. maxDataLength keeps the agreed budget,
// which the file header's name may use.
int encodeNextData(Transfer& t) {
    t.sending.preparedLength = t.sending.lengths.current();
    const uint16_t agreed = t.maxDataLength;
    t.maxDataLength = static_cast<uint16_t>(t.sending.lengths.budget());
    const int length = nextDataPacket(t);
    t.maxDataLength = agreed;
    return length;
}

// How long this side waits for an answer, as the packet lengths keep within it (0:
// without end). On a line whose speed is real each wait grows by the time the packet
// just sent takes, so no packet outgrows it.
long long lengthsTimeoutMs(const Transfer& t) {
    if (!sessionFlags.timerOn || t.params.sendTimeout == 0 || t.link.realSpeedTenths != 0) return 0;
    return t.params.sendTimeout * 1000LL;
}

// At the state's limit: reports the missing acknowledgment, tells the partner which
// step failed and aborts. Returns true when the limit was reached.
bool limitReached(Transfer& t, int limit, const char* errorText) {
    if (t.tries < limit) return false;
    showLastError(transfer_text::kNoAck);
    sendErrorPacket(t, errorText, t.params.blockCheck);
    t.state = TransferState::kAbort;
    return true;
}

// Sends the packet prepared in t.packet and reads its answer. Returns true when
// the answer acknowledges it; otherwise the state is left for another attempt, or set
// to 'A' when the machine must stop. The send-init exchange travels with block check
// type 1 and its answer is used as received; every other packet goes with the agreed
// check and its answer is decoded first.
bool exchange(Transfer& t, uint8_t type) {
    const bool init = type == 'S';
    const uint8_t check = init ? kExchangeCheck : t.params.blockCheck;
    const bool sent = sendPacket(t, type, check);
    const uint8_t answer = sent ? receivePacket(t, check) : 0;
    // A sound NAK's length shows the check its sender now reads with; the packets that
    // follow go with that check. A damaged one decides nothing.
    if (!init && answer == 'N') t.params.blockCheck = t.packet.check;
    if (!sent) {
        // A data packet is simply sent again; any other step gives up.
        if (type == 'D')
            countRetry(t);
        else
            t.state = TransferState::kAbort;
        return false;
    }
    if (answer == 0) {
        countRetry(t);
        return false;
    }
    if (!init) decodeInPlace(t);
    if (init && answer == 'N') {
        // A NAK cannot stand for the acknowledgment of a send-init: only the
        // acknowledgment carries the parameters the partner now uses. The send-init
        // goes out again and the partner answers it again.
        countRetry(t);
        return false;
    }
    switch (checkAck(t, answer)) {
        case AckResult::kAccepted:
            return true;
        case AckResult::kRetry:
            return false;
        case AckResult::kOther:
            if (answer == 'E') showErrorPacket(t);
            t.state = TransferState::kAbort;
            return false;
    }
    return false;
}

// Outside a t.sending.window, one packet at a time: the line's input is discarded before each
// send, so that an answer can only be one to the packet sent.
void closeWindow(Transfer& t) {
    t.sending.windowOpen = false;
    t.link.keepInput = false;
}

// Prepares the next data packet of the input file: 'D' with its length, or 'Z' when
// the file has no more data.
void prepareNextData(Transfer& t) {
    const int length = encodeNextData(t);
    if (length < 0) {
        t.state = TransferState::kEndOfFile;
    } else {
        t.nextDataLength = static_cast<uint16_t>(length);
        t.state = TransferState::kData;
    }
}

void sendInitState(Transfer& t) {
    if (limitReached(t, kInitLimit, "Unable to send init packet")) return;
    ++t.tries;
    buildSendInitData(t);
    t.packet.dataLength = 9;
    appendExtensionOffer(t);
    t.packet.seq = t.currentSeq;
    if (!exchange(t, 'S')) return;
    mergeSendInitData(t, t.packet.dataLength);
    applyExtensions(t);
    closeWindow(t);  // the file header, attributes and end of file go one at a time
    computeMaxDataLength(t);
    t.sending.lengths.start(plainDataLength(t), t.maxDataLength, lengthsTimeoutMs(t));
    t.state = TransferState::kFileHeader;
    if (!openInputFile(t)) {
        t.state = TransferState::kAbort;
        return;
    }
    t.inputFileOpen = true;
}

// The name the file header announces: the 8.3 name of t.file.fcb without its blanks,
// always with the dot, or the name part of its long name as it is; NUL-terminated in
// t.packet.data. Returns its length.
int putFileName(Transfer& t) {
    char* out = reinterpret_cast<char*>(t.packet.data);
    int n = 0;
    if (fcbHasLongName(t.file.fcb)) {
        const std::string_view name = longNamePart(t.file.fcb.longPath);
        n = static_cast<int>(std::min(name.size(), sizeof t.packet.data - 1));
        std::memcpy(out, name.data(), static_cast<size_t>(n));
        out[n] = 0;
        return n;
    }
    for (char c : t.file.fcb.name)
        if (c >= '!') out[n++] = c;
    out[n++] = '.';
    for (char c : t.file.fcb.ext)
        if (c >= '!') out[n++] = c;
    out[n] = 0;
    return n;
}

void fileHeaderState(Transfer& t) {
    if (limitReached(t, kStateLimit, "Unable to send file header")) return;
    ++t.tries;
    t.interruptKey = 0;
    int length = putFileName(t);
    if (!sessionFlags.remoteMode) showFileName(0, t.packet.data, sizeof t.packet.data);
    if (t.alternateName.given) {
        char* out = reinterpret_cast<char*>(t.packet.data);
        length = t.alternateName.length;
        // A long name goes as it was typed.
        const bool keepCase = sessionFlags.longNames != 0;
        for (int i = 0; i < length; ++i) {
            char c = t.alternateName.text[i];
            out[i] = (c >= 'a' && c <= 'z' && !keepCase) ? static_cast<char>(c - 32) : c;
        }
        out[length] = 0;
        if (!sessionFlags.remoteMode) {
            conPrint("  as  ");
            conPrint(std::string_view(out, static_cast<size_t>(length)));
        }
    }
    encodeTextInPlace(t, length);
    t.packet.seq = t.currentSeq;
    if (!exchange(t, 'F')) return;
    t.record.needFirstRecord = true;
    if (t.extensions.agreed.attributes)
        t.state = TransferState::kAttributes;
    else
        prepareNextData(t);
}

// The file's length and time of last change. A file read under SET EOF CTRL-Z may end
// at its first Control-Z, before its length: it goes without one.
void attributesState(Transfer& t) {
    if (limitReached(t, kStateLimit, "Unable to send file attributes")) return;
    ++t.tries;
    FileAttributes a;
    a.hasLength = !sessionFlags.eofCtrlZ;
    a.length = t.file.fcb.fileSize;
    a.hasTime = fcbModifiedTime(t.file.fcb, &a.time);
    t.packet.dataLength = static_cast<uint16_t>(buildAttributes(a, t.packet.data));
    t.packet.seq = t.currentSeq;
    if (!exchange(t, 'A')) return;
    prepareNextData(t);
}

// ---- The t.sending.window of data packets ----

// Sends packet `seq` of the t.sending.window from its slot. A packet the line would not take
// counts as a retry: a NAK or the time-out sends it again.
void sendFromWindow(Transfer& t, int seq) {
    const uint16_t n = t.windowSlots->length(seq);
    std::memcpy(t.packet.data, t.windowSlots->data(seq), n);
    t.packet.dataLength = n;
    t.packet.seq = static_cast<uint16_t>(seq);
    t.sending.window.transmitted(seq, monotonicMs());
    if (!sendPacket(t, 'D', t.params.blockCheck)) countRetry(t);
    // A send on a slow line may hold this side for as long as the line takes what is
    // before it; the answers that came meanwhile are read next, so the time-out starts
    // again from here.
    t.sending.lastAnswerMs = std::max(t.sending.lastAnswerMs, monotonicMs());
}

// Sends packet `seq` again, unless it has used its attempts: then the transfer ends
// as a data packet without acknowledgment ends it.
void resendFromWindow(Transfer& t, int seq) {
    if (t.sending.window.exhausted(seq, kStateLimit)) {
        t.tries = static_cast<uint8_t>(kStateLimit);
        limitReached(t, kStateLimit, kNoDataAck);
        return;
    }
    countRetry(t);
    t.sending.lengths.wentAgain(t.sending.lengthOfSlot[seq & 63]);
    sendFromWindow(t, seq);
}

// A new packet may go out: its number lies in the window, and the packet lengths allow
// another packet out.
bool newPacketMayGo(const Transfer& t) {
    return t.sending.window.hasRoom() &&
           t.sending.lengths.mayAddPacket(t.sending.window.inFlight());
}

// One pass of the data state under a t.sending.window: new packets go out while their numbers
// lie in the t.sending.window (and while the line is on trial, only two at a time), then one
// answer is read. Each packet is acknowledged on its own;
// a NAK or a time-out sends only the packet it concerns (a time-out the oldest). The
// end of file waits until every packet of the t.sending.window is acknowledged.
void windowedDataState(Transfer& t) {
    if (t.interruptKey == 'C') {
        closeWindow(t);
        t.state = TransferState::kAbort;
        return;
    }
    if (!t.sending.windowOpen) {
        t.sending.window.start(t.currentSeq, t.extensions.agreed.window);
        t.sending.windowOpen = true;
        t.sending.dataEnded = false;
        t.sending.lastAnswerMs = 0;
        t.link.keepInput = true;  // answers to earlier packets wait on the line
    }
    // A cancelled file sends nothing new; what is out is acknowledged first.
    if (t.interruptKey == 'X' || t.interruptKey == 'Z') t.sending.dataEnded = true;
    // One new packet a pass, and the answers already waiting are read before the
    // next: on a slow line each send may hold this side for as long as the line takes
    // the packets before it.
    if (!t.sending.dataEnded && newPacketMayGo(t)) {
        const int seq = t.sending.window.add();
        std::memcpy(t.windowSlots->data(seq), t.record.encoded, t.nextDataLength);
        t.windowSlots->length(seq) = t.nextDataLength;
        t.sending.lengthOfSlot[seq & 63] = t.sending.preparedLength;
        sendFromWindow(t, seq);
        const int length = encodeNextData(t);
        if (length < 0)
            t.sending.dataEnded = true;
        else
            t.nextDataLength = static_cast<uint16_t>(length);
        if (!t.sending.dataEnded && newPacketMayGo(t) && serialWaiting() == 0) return;
    }
    if (t.sending.window.empty()) {
        closeWindow(t);
        t.currentSeq = static_cast<uint16_t>(t.sending.window.next());
        t.previousTries = t.tries;
        t.tries = 0;
        t.state = TransferState::kEndOfFile;
        return;
    }
    // The oldest packet's time-out runs from its last sending or the last
    // acknowledgment, whichever came later: a packet handed to the line may wait
    // behind others before it goes, but while acknowledgments come the line moves.
    if (sessionFlags.timerOn && t.params.sendTimeout != 0 && serialWaiting() == 0) {
        const long long timeoutMs = (t.params.sendTimeout + t.link.extraWaitSeconds) * 1000LL;
        const long long since =
            std::max(t.sending.window.lastSent(t.sending.window.first()), t.sending.lastAnswerMs);
        if (monotonicMs() - since >= timeoutMs) {
            resendFromWindow(t, t.sending.window.first());
            return;
        }
    }
    const uint8_t answer = receivePacket(t, t.params.blockCheck);
    if (answer == 0) {
        if (t.state == TransferState::kAbort) {
            closeWindow(t);
            return;
        }
        // While new packets still go out, their answers tell what is missing; once
        // none will, a damaged answer was most likely that of the oldest packet.
        if (t.lastReadFailure == ReadFailure::kDamaged && newPacketMayGo(t) && !t.sending.dataEnded)
            countRetry(t);
        else
            resendFromWindow(t, t.sending.window.first());
        return;
    }
    const int seq = t.packet.seq;
    if (answer == 'N') t.params.blockCheck = t.packet.check;
    decodeInPlace(t);
    switch (answer) {
        case 'Y':
            if (t.sending.window.tries(seq) == 1 && t.sending.window.awaiting(seq))
                t.sending.lengths.wentAtOnce(t.sending.lengthOfSlot[seq & 63],
                                             t.windowSlots->length(seq), monotonicMs());
            if (!t.sending.window.acknowledge(seq)) return;  // one acknowledged already
            // Only progress restarts the time-out: a partner that NAKs a packet every
            // time-out while this side takes those NAKs for stale ones must still get
            // the packet again.
            t.sending.lastAnswerMs = monotonicMs();
            ++t.packetCount;
            if (t.packet.dataLength == 1 && (t.packet.data[0] == 'X' || t.packet.data[0] == 'Z')) {
                t.interruptKey = t.packet.data[0];
                t.sending.dataEnded = true;
            }
            // The oldest packet still waits although a later one was answered: it or
            // its acknowledgment was lost, and it goes again now rather than after the
            // time-out (the partner acknowledges a packet it has again).
            if (!t.sending.window.empty() && t.sending.window.overdue(t.sending.window.first()))
                resendFromWindow(t, t.sending.window.first());
            return;
        case 'N':
            // A NAK of a packet already sent again since the NAK was made asks for
            // nothing. One of a packet not out (the next one) says that the partner
            // has all before it and waits: an acknowledgment was lost on its way
            // here, which the oldest packet sent again brings back.
            if (t.sending.window.nak(seq)) {
                resendFromWindow(t, seq);
            } else if (seq == t.sending.window.next() && !t.sending.window.empty()) {
                t.sending.window.partnerHasAll();
                resendFromWindow(t, t.sending.window.first());
            }
            return;
        case 'E':
            showErrorPacket(t);
            break;
        default:
            break;
    }
    closeWindow(t);
    t.state = TransferState::kAbort;
}

void dataState(Transfer& t) {
    if (windowInUse(t)) {
        windowedDataState(t);
        return;
    }
    if (t.interruptKey == 'C') {
        t.state = TransferState::kAbort;
        return;
    }
    if (t.interruptKey == 'X' || t.interruptKey == 'Z') {
        // The end of file starts with all its attempts, however many this data
        // packet had used before the key.
        t.previousTries = t.tries;
        t.tries = 0;
        t.state = TransferState::kEndOfFile;
        return;
    }
    if (limitReached(t, kStateLimit, kNoDataAck)) return;
    ++t.tries;
    // The prepared data stays in its own buffer, so a resend neither reads nor
    // encodes the file again.
    std::memcpy(t.packet.data, t.record.encoded, t.nextDataLength);
    t.packet.dataLength = t.nextDataLength;
    t.packet.seq = t.currentSeq;
    if (!exchange(t, 'D')) {
        t.sending.lengths.wentAgain(t.sending.preparedLength);
        return;
    }
    if (t.tries == 0 && t.previousTries == 1)
        t.sending.lengths.wentAtOnce(t.sending.preparedLength, t.nextDataLength, monotonicMs());
    if (t.packet.dataLength == 1 && (t.packet.data[0] == 'X' || t.packet.data[0] == 'Z')) {
        t.interruptKey = t.packet.data[0];
        t.state = TransferState::kEndOfFile;
        return;
    }
    prepareNextData(t);
}

void endOfFileState(Transfer& t) {
    if (limitReached(t, kStateLimit, "Unable to send end-of-file packet")) return;
    ++t.tries;
    if (t.interruptKey) {
        t.packet.data[0] = 'D';  // discard what was sent of this file
        t.packet.dataLength = 1;
    } else {
        t.packet.dataLength = 0;
    }
    t.packet.seq = t.currentSeq;
    if (!exchange(t, 'Z')) return;
    fcbClose(t.file.fcb);
    // The partner was told to discard what it had of the file.
    if (t.interruptKey) t.fileCutShort = true;
    const bool cancelledFile = t.interruptKey == 'X';
    if (nextWildcardFile(t)) {
        t.state = TransferState::kFileHeader;
        if (cancelledFile) clearWarningField();
        t.interruptKey = 0;
    } else {
        t.state = TransferState::kBreak;
        t.inputFileOpen = false;
    }
}

void breakState(Transfer& t) {
    if (limitReached(t, kStateLimit, "Unable to send break packet")) return;
    ++t.tries;
    t.packet.dataLength = 0;
    t.packet.seq = t.currentSeq;
    if (!exchange(t, 'B')) return;
    t.state = TransferState::kComplete;
}

// Blanks at either end of the typed name are dropped: they can only come from the
// blanks around the operand, and a name of blanks means no name.
void storeAlternateName(AlternateName& name, const char* text, int length) {
    int start = 0;
    while (start < length && text[start] == ' ') ++start;
    while (length > start && text[length - 1] == ' ') --length;
    length -= start;
    if (length <= 0) return;
    if (length > static_cast<int>(sizeof name.text)) length = sizeof name.text;
    std::memcpy(name.text, text + start, static_cast<size_t>(length));
    name.length = static_cast<uint8_t>(length);
    name.given = true;
}

}  // namespace

CommandOutcome sendCommand() {
    Transfer t;
    t.alternateName.given = false;
    t.marks.wildcard = false;
    if (!parseFileSpec(t.file.fcb, t.marks, " Input file spec (possibly wild) ", false, false))
        return endTransfer(t, false, activeParams);
    if (!t.marks.wildcard) {
        char text[kCommandLineSize];
        int length = 0;
        if (!parseText(text,
                       " File name to use on target system or confirm with a carriage return ",
                       length))
            return endTransfer(t, false, activeParams);
        storeAlternateName(t.alternateName, text, length);
    } else if (!confirmLine()) {
        return endTransfer(t, false, activeParams);
    }
    return endTransfer(t, runSendMachine(t), activeParams);
}

bool runSendMachine(Transfer& t) {
    // These marks belong to receiving; the file name field shows no drive.
    t.marks.driveGiven = false;
    t.marks.localNameGiven = false;

    if (!fcbSearchFirst(t.file.fcb, t.record.buffer)) {
        if (t.state == TransferState::kReceiveInit) {
            // The answer to the server's request, which travels with the exchange's check.
            sendErrorPacket(t, transfer_text::kServerFileNotFound, kExchangeCheck);
            t.state = TransferState::kAbort;
            if (t.inputFileOpen) {
                fcbClose(t.file.fcb);
                t.inputFileOpen = false;
            }
            return false;
        }
        conPrint(transfer_text::kFileNotFound);
        return false;
    }
    // A long name's search also takes a quoted name ("a\\[1\\]") as its file's.
    if (t.marks.wildcard || fcbHasLongName(t.file.fcb)) {
        t.file.search = t.file.fcb;
        fcbTakeMatch(t.file.fcb, t.record.buffer);
    }
    if (!serialOpen()) return false;

    initRecordBuffer(t);
    forgetExtensions(t);
    t.sending.windowOpen = false;
    t.currentSeq = 0;
    t.tries = 0;
    t.packetCount = 0;
    t.retryCount = 0;
    t.fileCutShort = false;
    t.state = TransferState::kSendInit;
    const bool screen = !sessionFlags.remoteMode;
    if (screen) {
        showStatusScreen(t.display);
        t.progress->retriesCounted(t.retryCount);
        moveToField(StatusField::kState);
        conPrint(transfer_text::kSendingLine);
    }

    while (t.state != TransferState::kComplete && t.state != TransferState::kAbort) {
        if (screen) t.progress->packetsCounted(t.packetCount);
        switch (t.state) {
            case TransferState::kSendInit:
                sendInitState(t);
                break;
            case TransferState::kFileHeader:
                fileHeaderState(t);
                break;
            case TransferState::kAttributes:
                attributesState(t);
                break;
            case TransferState::kData:
                dataState(t);
                break;
            case TransferState::kEndOfFile:
                endOfFileState(t);
                break;
            case TransferState::kBreak:
                breakState(t);
                break;
            default:
                t.state = TransferState::kAbort;
                break;
        }
    }
    if (t.state == TransferState::kAbort && t.inputFileOpen) {
        fcbClose(t.file.fcb);
        t.inputFileOpen = false;
    }

    releaseLine(t);
    if (screen) {
        if (t.state == TransferState::kComplete && t.interruptKey == 0) {
            moveToField(StatusField::kPercent);
            conPrint(transfer_text::kFullPercent);
        }
        showFinalReport(t);
    }
    return true;
}
