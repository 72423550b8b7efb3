// SERVER: the program answers a partner's requests, sent as packets, until the partner
// says finish or logout or the user types Ctrl-C. It receives files, sends files on
// request and exchanges parameters; every other request is refused with an error
// packet. With --server-commands it answers file questions too (server_answers.h).
#include "transfer/server.h"

#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "console/console.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/long_names.h"
#include "line/serial_port.h"
#include "machine/line_notice.h"
#include "machine/line_open.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/server_answers.h"
#include "transfer/transfer_common.h"

namespace {

// The partner's parameters adopted.
void mergeParameters(Transfer& t) {
    mergeSendInitData(t, t.packet.dataLength);
    computeMaxDataLength(t);
}

// The partner will send files.
void serveSendInit(Transfer& t) {
    mergeParameters(t);
    if (!answerSendInit(t, t.packet.seq)) return;
    applyExtensions(t);
    t.packetCount = 0;
    t.retryCount = 0;
    t.tries = 0;
    t.previousTries = 0;
    t.interruptKey = 0;
    t.currentSeq = 1;  // the send-init was number 0
    // A name typed for an earlier RECEIVE that never got its file must not rename
    // what the partner sends now.
    t.marks.localNameGiven = false;
    t.marks.driveGiven = false;
    t.state = TransferState::kFileHeader;
    runReceiveMachine(t);
}

// The drive letter of a requested name, 0 when it names none; leading blanks and
// separators are skipped as the name parser skips them.
const char* skipSeparators(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == ':' || *text == '.' || *text == ';' ||
           *text == ',' || *text == '=' || *text == '+')
        ++text;
    return text;
}

bool requestNamesValidDrive(const char* name) {
    if (name[0] == 0 || name[1] != ':') return true;
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') return false;
    return driveExists(letter - 'A' + 1);
}

// A long-names request into `fcb`: a drive ("B:") and a path whose name part may be a
// pattern. A request that names nothing stays unnamed, and nothing is found for it.
void takeLongRequest(Fcb& fcb, FileSpecMarks& marks, const char* name) {
    std::string_view path = name;
    if (path.size() >= 2 && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        fcb.drive = static_cast<uint8_t>(letter - 'A' + 1);
        path.remove_prefix(2);
    }
    if (!fcbSetLongName(fcb, path)) {
        fcbSetLongName(fcb, "/");  // no name part: matches nothing
        return;
    }
    if (hasLongWildcard(longNamePart(fcb.longPath))) marks.wildcard = true;
}

// The partner asks for a file or a group of files.
void serveFileRequest(Transfer& t) {
    decodeInPlace(t);  // the request's name is encoded like any data field
    const char* name = skipSeparators(reinterpret_cast<const char*>(t.packet.data));
    if (!requestNamesValidDrive(name)) {
        sendErrorPacket(t, transfer_text::kIllegalFileName, kExchangeCheck);
        return;
    }
    t.file.fcb = Fcb{};
    t.file.fcb.confined = true;  // only the drive's own files are served, never a link out
    t.marks.wildcard = false;
    if (sessionFlags.longNames) {
        // The request is a path of the drive, its name part a pattern; the confinement
        // keeps every file found inside the drive.
        takeLongRequest(t.file.fcb, t.marks, name);
    } else {
        fcbParseName(name, t.file.fcb);
        for (char c : t.file.fcb.name)
            if (c == '?') t.marks.wildcard = true;
        for (char c : t.file.fcb.ext)
            if (c == '?') t.marks.wildcard = true;
    }
    t.alternateName.given = false;  // each file goes out under its own name
    t.state = TransferState::kReceiveInit;
    runSendMachine(t);
    t.file.fcb.confined = false;
    t.file.search.confined = false;
}

// Server mode's hold on the session: remote mode on and the line kept collecting,
// both given back however server mode ends.
struct ServingMode {
    Transfer& t;
    uint8_t savedRemoteMode = sessionFlags.remoteMode;
    explicit ServingMode(Transfer& session) : t(session) {
        sessionFlags.remoteMode = 1;
        t.serverHoldsLine = true;
    }
    ~ServingMode() {
        t.serverHoldsLine = false;
        sessionFlags.remoteMode = savedRemoteMode;
        serialClose();
    }
};

}  // namespace

CommandOutcome serverCommand() {
    Transfer t;  // one record for the whole session
    if (!confirmLine()) return endTransfer(t, false, activeParams);
    ServingMode serving(t);
    clearScreen();
    conPrint("Entering server mode\r\n");
    // The record is new, so the packet an earlier command sent last is no reason to
    // take the partner's first request for an echo of it: with the timer off nothing
    // would ever be sent to end that, and a finish after a REMOTE command would never
    // be heard.

    // The line collects from the first request to the end of server mode; opening it
    // again after each transfer would throw away a request already on its way.
    bool finished = false;
    // The check the last information exchange agreed on, which the partner reads the
    // answer to its next file question with.
    uint8_t answerCheck = kExchangeCheck;
    for (;;) {
        if (!serialOpen()) return endTransfer(t, false, activeParams);
        // Each request starts from the user's choice, as each command does, so that a
        // transfer the server starts offers the check the user chose, as SEND does,
        // whatever an earlier request agreed.
        t.params.blockCheck = chosenBlockCheck;
        forgetExtensions(t);
        t.currentSeq = 0;
        t.tries = 0;
        // Requests and the server's answers to them travel with block check type 1.
        const uint8_t type = receivePacket(t, kExchangeCheck);
        if (type == 0) {
            if (t.interruptKey == 'C' || lineHasGone()) break;
            sendNak(t, kExchangeCheck);
            continue;
        }
        if (lineHasGone()) break;
        switch (type) {
            case 'S':
                answerCheck = kExchangeCheck;
                serveSendInit(t);
                break;
            case 'R':
                answerCheck = kExchangeCheck;
                serveFileRequest(t);
                break;
            case 'G':
                if (t.packet.dataLength > 0 &&
                    (t.packet.data[0] == 'F' || t.packet.data[0] == 'L')) {
                    t.packet.dataLength = 0;
                    sendPacket(t, 'Y', kExchangeCheck);
                    finished = true;
                } else if (!serverFileCommands || !serveFileQuestion(t, answerCheck)) {
                    sendErrorPacket(t, transfer_text::kUnknownGenericCommand, kExchangeCheck);
                }
                break;
            case 'I':
                mergeParameters(t);
                answerCheck = t.params.blockCheck;
                buildSendInitData(t);
                appendExtensionAnswer(t);
                sendPacket(t, 'Y', kExchangeCheck);
                break;
            case 'E':
                break;
            default:
                sendErrorPacket(t, transfer_text::kUnknownServerCommand, kExchangeCheck);
                break;
        }
        if (finished) break;
        // A transfer served ends as a failed read of a request would: Ctrl-C during it,
        // or a line that went away, ends server mode too. (The next request must not
        // open the line again, or connect again, to a partner that has hung up.)
        if (t.interruptKey == 'C' || lineHasGone()) break;
    }
    // Server mode completes when the partner ends it, and fails when the user or the
    // line does; how a transfer served on the way went is the partner's to report.
    t.state = finished ? TransferState::kComplete : TransferState::kAbort;
    if (finished) {
        t.interruptKey = 0;
        t.fileCutShort = false;
    }
    return endTransfer(t, true, activeParams);
}
