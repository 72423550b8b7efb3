// SEND and the send machine: one send-init, then for every file of the group a file
// header, its attributes (when agreed), its data packets and its end of file, and one
// break at the end. Every packet is stop-and-wait (sent, then its acknowledgment
// awaited) except the data packets under an agreed window, which go out while their
// numbers lie in the window, before their acknowledgments.
#include "transfer/send.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "host/clock.h"
#include "host/fcb.h"
#include "host/long_names.h"
#include "machine/console.h"
#include "machine/serial_port.h"
#include "packet/attributes.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/packet_lengths.h"
#include "packet/packet_window.h"
#include "packet/status_screen.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "transfer/transfer_common.h"

namespace {

TransferState& ts = transferState;

constexpr int kInitLimit = 16;
constexpr int kStateLimit = 5;
// The state that sends the file's attribute packet ('A' stands for abort).
constexpr uint8_t kAttributesState = 'T';
constexpr char kNoDataAck[] = "Unable to send data";

// The window of data packets while one is open (from a file's first data packet to
// the acknowledgment of its last), and whether the file has more data for it.
SendWindow window;
bool windowOpen = false;
bool dataEnded = false;
long long lastAnswerMs = 0;  // when the last acknowledgment that moved things on came

// The length of the data packets, which follows the line when long packets are agreed
// (packet/packet_lengths.h); maxDataLength keeps the agreed budget, which the file
// header's name may use.
PacketLengths lengths;
uint32_t preparedLength = 0;     // the length number of the data prepared next
uint32_t lengthOfSlot[64] = {};  // the length number of each packet of the window

// Encodes the next data packet with the length in force: its length, or -1 at the end
// of the file.
int encodeNextData() {
    preparedLength = lengths.current();
    const uint16_t agreed = ts.maxDataLength;
    ts.maxDataLength = static_cast<uint16_t>(lengths.budget());
    const int length = nextDataPacket();
    ts.maxDataLength = agreed;
    return length;
}

// At the state's limit: reports the missing acknowledgment, tells the partner which
// step failed and aborts. Returns true when the limit was reached.
bool limitReached(int limit, const char* errorText) {
    if (ts.tries < limit) return false;
    showLastError(transfer_text::kNoAck);
    sendErrorPacket(errorText, activeParams.blockCheck);
    ts.state = 'A';
    return true;
}

// Sends the packet prepared in packetBuffer and reads its answer. Returns true when
// the answer acknowledges it; otherwise the state is left for another attempt, or set
// to 'A' when the machine must stop. The send-init exchange travels with block check
// type 1 and its answer is used as received; every other packet goes with the agreed
// check and its answer is decoded first.
bool exchange(uint8_t type) {
    const bool init = type == 'S';
    const uint8_t check = init ? kExchangeCheck : activeParams.blockCheck;
    const bool sent = sendPacket(type, check);
    const uint8_t answer = sent ? receivePacket(check) : 0;
    // A sound NAK's length shows the check its sender now reads with; the packets that
    // follow go with that check. A damaged one decides nothing.
    if (!init && answer == 'N') activeParams.blockCheck = packetBuffer.check;
    if (!sent) {
        // A data packet is simply sent again; any other step gives up.
        if (type == 'D')
            countRetry();
        else
            ts.state = 'A';
        return false;
    }
    if (answer == 0) {
        countRetry();
        return false;
    }
    if (!init) decodeInPlace();
    if (init && answer == 'N') {
        // A NAK cannot stand for the acknowledgment of a send-init: only the
        // acknowledgment carries the parameters the partner now uses. The send-init
        // goes out again and the partner answers it again.
        countRetry();
        return false;
    }
    switch (checkAck(answer)) {
        case AckResult::kAccepted:
            return true;
        case AckResult::kRetry:
            return false;
        case AckResult::kOther:
            if (answer == 'E') showErrorPacket();
            ts.state = 'A';
            return false;
    }
    return false;
}

// Outside a window, one packet at a time: the line's input is discarded before each
// send, so that an answer can only be one to the packet sent.
void closeWindow() {
    windowOpen = false;
    packetLink.keepInput = false;
}

// Prepares the next data packet of the input file: 'D' with its length, or 'Z' when
// the file has no more data.
void prepareNextData() {
    const int length = encodeNextData();
    if (length < 0) {
        ts.state = 'Z';
    } else {
        ts.nextDataLength = static_cast<uint16_t>(length);
        ts.state = 'D';
    }
}

void sendInitState() {
    if (limitReached(kInitLimit, "Unable to send init packet")) return;
    ++ts.tries;
    buildSendInitData();
    packetBuffer.dataLength = 9;
    appendExtensionOffer();
    packetBuffer.seq = ts.currentSeq;
    if (!exchange('S')) return;
    mergeSendInitData(packetBuffer.dataLength);
    applyExtensions();
    closeWindow();  // the file header, attributes and end of file go one at a time
    computeMaxDataLength();
    lengths.start(plainDataLength(), ts.maxDataLength);
    ts.state = 'F';
    if (!openInputFile()) {
        ts.state = 'A';
        return;
    }
    ts.inputFileOpen = true;
}

// The name the file header announces: the 8.3 name of fileFcb without its blanks,
// always with the dot, or the name part of its long name as it is; NUL-terminated in
// packetBuffer.data. Returns its length.
int putFileName() {
    char* out = reinterpret_cast<char*>(packetBuffer.data);
    int n = 0;
    if (fcbHasLongName(fileFcb)) {
        const std::string_view name = longNamePart(fileFcb.longPath);
        n = static_cast<int>(std::min(name.size(), sizeof packetBuffer.data - 1));
        std::memcpy(out, name.data(), static_cast<size_t>(n));
        out[n] = 0;
        return n;
    }
    for (char c : fileFcb.name)
        if (c >= '!') out[n++] = c;
    out[n++] = '.';
    for (char c : fileFcb.ext)
        if (c >= '!') out[n++] = c;
    out[n] = 0;
    return n;
}

void fileHeaderState() {
    if (limitReached(kStateLimit, "Unable to send file header")) return;
    ++ts.tries;
    ts.interruptKey = 0;
    int length = putFileName();
    if (!sessionFlags.remoteMode) showFileName();
    if (ts.alternateNameGiven) {
        char* out = reinterpret_cast<char*>(packetBuffer.data);
        length = ts.alternateNameLength;
        // A long name goes as it was typed.
        const bool keepCase = sessionFlags.longNames != 0;
        for (int i = 0; i < length; ++i) {
            char c = ts.alternateName[i];
            out[i] = (c >= 'a' && c <= 'z' && !keepCase) ? static_cast<char>(c - 32) : c;
        }
        out[length] = 0;
        if (!sessionFlags.remoteMode) {
            conPrint("  as  ");
            conPrint(std::string_view(out, static_cast<size_t>(length)));
        }
    }
    encodeTextInPlace(length);
    packetBuffer.seq = ts.currentSeq;
    if (!exchange('F')) return;
    needFirstRecord = true;
    if (agreedExtensions.attributes)
        ts.state = kAttributesState;
    else
        prepareNextData();
}

// The file's length and time of last change. A file read under SET EOF CTRL-Z may end
// at its first Control-Z, before its length: it goes without one.
void attributesState() {
    if (limitReached(kStateLimit, "Unable to send file attributes")) return;
    ++ts.tries;
    FileAttributes a;
    a.hasLength = !sessionFlags.eofCtrlZ;
    a.length = fileFcb.fileSize;
    a.hasTime = fcbModifiedTime(fileFcb, &a.time);
    packetBuffer.dataLength = static_cast<uint16_t>(buildAttributes(a, packetBuffer.data));
    packetBuffer.seq = ts.currentSeq;
    if (!exchange('A')) return;
    prepareNextData();
}

// ---- The window of data packets ----

// Sends packet `seq` of the window from its slot. A packet the line would not take
// counts as a retry: a NAK or the time-out sends it again.
void sendFromWindow(int seq) {
    const uint16_t n = windowSlotLength(seq);
    std::memcpy(packetBuffer.data, windowSlotData(seq), n);
    packetBuffer.dataLength = n;
    packetBuffer.seq = static_cast<uint16_t>(seq);
    window.transmitted(seq, monotonicMs());
    if (!sendPacket('D', activeParams.blockCheck)) countRetry();
    // A send on a slow line may hold this side for as long as the line takes what is
    // before it; the answers that came meanwhile are read next, so the time-out starts
    // again from here.
    lastAnswerMs = std::max(lastAnswerMs, monotonicMs());
}

// Sends packet `seq` again, unless it has used its attempts: then the transfer ends
// as a data packet without acknowledgment ends it.
void resendFromWindow(int seq) {
    if (window.exhausted(seq, kStateLimit)) {
        ts.tries = static_cast<uint8_t>(kStateLimit);
        limitReached(kStateLimit, kNoDataAck);
        return;
    }
    countRetry();
    lengths.wentAgain(lengthOfSlot[seq & 63]);
    sendFromWindow(seq);
}

// One pass of the data state under a window: new packets go out while their numbers
// lie in the window, then one answer is read. Each packet is acknowledged on its own;
// a NAK or a time-out sends only the packet it concerns (a time-out the oldest). The
// end of file waits until every packet of the window is acknowledged.
void windowedDataState() {
    if (ts.interruptKey == 'C') {
        closeWindow();
        ts.state = 'A';
        return;
    }
    if (!windowOpen) {
        window.start(ts.currentSeq, agreedExtensions.window);
        windowOpen = true;
        dataEnded = false;
        lastAnswerMs = 0;
        packetLink.keepInput = true;  // answers to earlier packets wait on the line
    }
    // A cancelled file sends nothing new; what is out is acknowledged first.
    if (ts.interruptKey == 'X' || ts.interruptKey == 'Z') dataEnded = true;
    // One new packet a pass, and the answers already waiting are read before the
    // next: on a slow line each send may hold this side for as long as the line takes
    // the packets before it.
    if (!dataEnded && window.hasRoom()) {
        const int seq = window.add();
        std::memcpy(windowSlotData(seq), encodedData, ts.nextDataLength);
        windowSlotLength(seq) = ts.nextDataLength;
        lengthOfSlot[seq & 63] = preparedLength;
        sendFromWindow(seq);
        const int length = encodeNextData();
        if (length < 0)
            dataEnded = true;
        else
            ts.nextDataLength = static_cast<uint16_t>(length);
        if (!dataEnded && window.hasRoom() && serialWaiting() == 0) return;
    }
    if (window.empty()) {
        closeWindow();
        ts.currentSeq = static_cast<uint16_t>(window.next());
        ts.previousTries = ts.tries;
        ts.tries = 0;
        ts.state = 'Z';
        return;
    }
    // The oldest packet's time-out runs from its last sending or the last
    // acknowledgment, whichever came later: a packet handed to the line may wait
    // behind others before it goes, but while acknowledgments come the line moves.
    if (sessionFlags.timerOn && activeParams.sendTimeout != 0 && serialWaiting() == 0) {
        const long long timeoutMs =
            (activeParams.sendTimeout + packetLink.extraWaitSeconds) * 1000LL;
        const long long since = std::max(window.lastSent(window.first()), lastAnswerMs);
        if (monotonicMs() - since >= timeoutMs) {
            resendFromWindow(window.first());
            return;
        }
    }
    const uint8_t answer = receivePacket(activeParams.blockCheck);
    if (answer == 0) {
        if (ts.state == 'A') {
            closeWindow();
            return;
        }
        // While new packets still go out, their answers tell what is missing; once
        // none will, a damaged answer was most likely that of the oldest packet.
        if (lastReadFailure == ReadFailure::kDamaged && window.hasRoom() && !dataEnded)
            countRetry();
        else
            resendFromWindow(window.first());
        return;
    }
    const int seq = packetBuffer.seq;
    if (answer == 'N') activeParams.blockCheck = packetBuffer.check;
    decodeInPlace();
    switch (answer) {
        case 'Y':
            if (window.tries(seq) == 1 && window.awaiting(seq))
                lengths.wentAtOnce(lengthOfSlot[seq & 63]);
            if (!window.acknowledge(seq)) return;  // one acknowledged already
            // Only progress restarts the time-out: a partner that NAKs a packet every
            // time-out while this side takes those NAKs for stale ones must still get
            // the packet again.
            lastAnswerMs = monotonicMs();
            ++ts.packetCount;
            if (packetBuffer.dataLength == 1 &&
                (packetBuffer.data[0] == 'X' || packetBuffer.data[0] == 'Z')) {
                ts.interruptKey = packetBuffer.data[0];
                dataEnded = true;
            }
            // The oldest packet still waits although a later one was answered: it or
            // its acknowledgment was lost, and it goes again now rather than after the
            // time-out (the partner acknowledges a packet it has again).
            if (!window.empty() && window.overdue(window.first())) resendFromWindow(window.first());
            return;
        case 'N':
            // A NAK of a packet already sent again since the NAK was made asks for
            // nothing. One of a packet not out (the next one) says that the partner
            // has all before it and waits: an acknowledgment was lost on its way
            // here, which the oldest packet sent again brings back.
            if (window.nak(seq)) {
                resendFromWindow(seq);
            } else if (seq == window.next() && !window.empty()) {
                window.partnerHasAll();
                resendFromWindow(window.first());
            }
            return;
        case 'E':
            showErrorPacket();
            break;
        default:
            break;
    }
    closeWindow();
    ts.state = 'A';
}

void dataState() {
    if (windowInUse()) {
        windowedDataState();
        return;
    }
    if (ts.interruptKey == 'C') {
        ts.state = 'A';
        return;
    }
    if (ts.interruptKey == 'X' || ts.interruptKey == 'Z') {
        // The end of file starts with all its attempts, however many this data
        // packet had used before the key.
        ts.previousTries = ts.tries;
        ts.tries = 0;
        ts.state = 'Z';
        return;
    }
    if (limitReached(kStateLimit, kNoDataAck)) return;
    ++ts.tries;
    // The prepared data stays in its own buffer, so a resend neither reads nor
    // encodes the file again.
    std::memcpy(packetBuffer.data, encodedData, ts.nextDataLength);
    packetBuffer.dataLength = ts.nextDataLength;
    packetBuffer.seq = ts.currentSeq;
    if (!exchange('D')) {
        lengths.wentAgain(preparedLength);
        return;
    }
    if (ts.tries == 0 && ts.previousTries == 1) lengths.wentAtOnce(preparedLength);
    if (packetBuffer.dataLength == 1 &&
        (packetBuffer.data[0] == 'X' || packetBuffer.data[0] == 'Z')) {
        ts.interruptKey = packetBuffer.data[0];
        ts.state = 'Z';
        return;
    }
    prepareNextData();
}

void endOfFileState() {
    if (limitReached(kStateLimit, "Unable to send end-of-file packet")) return;
    ++ts.tries;
    if (ts.interruptKey) {
        packetBuffer.data[0] = 'D';  // discard what was sent of this file
        packetBuffer.dataLength = 1;
    } else {
        packetBuffer.dataLength = 0;
    }
    packetBuffer.seq = ts.currentSeq;
    if (!exchange('Z')) return;
    fcbClose(fileFcb);
    // The partner was told to discard what it had of the file.
    if (ts.interruptKey) ts.fileCutShort = true;
    const bool cancelledFile = ts.interruptKey == 'X';
    if (nextWildcardFile()) {
        ts.state = 'F';
        if (cancelledFile) clearWarningField();
        ts.interruptKey = 0;
    } else {
        ts.state = 'B';
        ts.inputFileOpen = false;
    }
}

void breakState() {
    if (limitReached(kStateLimit, "Unable to send break packet")) return;
    ++ts.tries;
    packetBuffer.dataLength = 0;
    packetBuffer.seq = ts.currentSeq;
    if (!exchange('B')) return;
    ts.state = 'C';
}

// Blanks at either end of the typed name are dropped: they can only come from the
// blanks around the operand, and a name of blanks means no name.
void storeAlternateName(const char* text, int length) {
    int start = 0;
    while (start < length && text[start] == ' ') ++start;
    while (length > start && text[length - 1] == ' ') --length;
    length -= start;
    if (length <= 0) return;
    if (length > static_cast<int>(sizeof ts.alternateName)) length = sizeof ts.alternateName;
    std::memcpy(ts.alternateName, text + start, static_cast<size_t>(length));
    ts.alternateNameLength = static_cast<uint8_t>(length);
    ts.alternateNameGiven = true;
}

}  // namespace

bool sendCommand() {
    ts.alternateNameGiven = false;
    ts.wildcardSpec = 0;
    if (!parseFileSpec(fileFcb, " Input file spec (possibly wild) ", false, false)) return false;
    if (ts.wildcardSpec == 0) {
        char text[kCommandLineSize];
        int length = 0;
        if (!parseText(text,
                       " File name to use on target system or confirm with a carriage return ",
                       length))
            return false;
        storeAlternateName(text, length);
    } else if (!confirmLine()) {
        return false;
    }
    return runSendMachine();
}

bool runSendMachine() {
    // These marks belong to receiving; the file name field shows no drive.
    ts.driveGiven = false;
    ts.localNameGiven = false;

    if (!fcbSearchFirst(fileFcb, recordBuffer)) {
        if (ts.state == 'R') {
            // The answer to the server's request, which travels with the exchange's check.
            sendErrorPacket(transfer_text::kServerFileNotFound, kExchangeCheck);
            ts.state = 'A';
            if (ts.inputFileOpen) {
                fcbClose(fileFcb);
                ts.inputFileOpen = false;
            }
            return false;
        }
        conPrint(transfer_text::kFileNotFound);
        return false;
    }
    // A long name's search also takes a quoted name ("a\[1\]") as its file's.
    if (ts.wildcardSpec || fcbHasLongName(fileFcb)) {
        searchFcb = fileFcb;
        fcbTakeMatch(fileFcb, recordBuffer);
    }
    if (!serialOpen()) return false;

    initRecordBuffer();
    resetPacketLink();
    forgetExtensions();
    windowOpen = false;
    ts.currentSeq = 0;
    ts.tries = 0;
    ts.packetCount = 0;
    ts.retryCount = 0;
    ts.fileCutShort = false;
    ts.state = 'S';
    const bool screen = !sessionFlags.remoteMode;
    if (screen) {
        showStatusScreen();
        moveToField(StatusField::kRetries);
        printDecimal(0);
        moveToField(StatusField::kState);
        conPrint(transfer_text::kSendingLine);
    }

    while (ts.state != 'C' && ts.state != 'A') {
        if (screen) {
            moveToField(StatusField::kPackets);
            printDecimal(ts.packetCount);
        }
        switch (ts.state) {
            case 'S':
                sendInitState();
                break;
            case 'F':
                fileHeaderState();
                break;
            case kAttributesState:
                attributesState();
                break;
            case 'D':
                dataState();
                break;
            case 'Z':
                endOfFileState();
                break;
            case 'B':
                breakState();
                break;
            default:
                ts.state = 'A';
                break;
        }
    }
    if (ts.state == 'A' && ts.inputFileOpen) {
        fcbClose(fileFcb);
        ts.inputFileOpen = false;
    }

    releaseLine();
    if (screen) {
        if (ts.state == 'C' && ts.interruptKey == 0) {
            moveToField(StatusField::kPercent);
            conPrint(transfer_text::kFullPercent);
        }
        showFinalReport(ts.fileCutShort);
    }
    return true;
}
