// SERVER: the program answers a partner's requests, sent as packets, until the partner
// says finish or logout or the user types Ctrl-C. It receives files, sends files on
// request and exchanges parameters; every other request is refused with an error
// packet.
#include "transfer/server.h"

#include <cstring>
#include <string_view>

#include "cmdline/parser.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/long_names.h"
#include "machine/console.h"
#include "machine/serial_port.h"
#include "packet/encoding.h"
#include "packet/extensions.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_common.h"

namespace {

TransferState& ts = transferState;

// The partner's parameters adopted.
void mergeParameters() {
    mergeSendInitData(packetBuffer.dataLength);
    computeMaxDataLength();
}

// The partner will send files.
void serveSendInit() {
    mergeParameters();
    if (!answerSendInit(packetBuffer.seq)) return;
    applyExtensions();
    ts.packetCount = 0;
    ts.retryCount = 0;
    ts.tries = 0;
    ts.previousTries = 0;
    ts.interruptKey = 0;
    ts.currentSeq = 1;  // the send-init was number 0
    // A name typed for an earlier RECEIVE that never got its file must not rename
    // what the partner sends now.
    ts.localNameGiven = false;
    ts.driveGiven = false;
    ts.state = 'F';
    runReceiveMachine();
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

// A long-names request into fileFcb: a drive ("B:") and a path whose name part may be a
// pattern. A request that names nothing stays unnamed, and nothing is found for it.
void takeLongRequest(const char* name) {
    std::string_view path = name;
    if (path.size() >= 2 && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        fileFcb.drive = static_cast<uint8_t>(letter - 'A' + 1);
        path.remove_prefix(2);
    }
    if (!fcbSetLongName(fileFcb, path)) {
        fcbSetLongName(fileFcb, "/");  // no name part: matches nothing
        return;
    }
    if (hasLongWildcard(longNamePart(fileFcb.longPath))) ts.wildcardSpec = 255;
}

// The partner asks for a file or a group of files.
void serveFileRequest() {
    decodeInPlace();  // the request's name is encoded like any data field
    const char* name = skipSeparators(reinterpret_cast<const char*>(packetBuffer.data));
    if (!requestNamesValidDrive(name)) {
        sendErrorPacket(transfer_text::kIllegalFileName, kExchangeCheck);
        return;
    }
    fileFcb = Fcb{};
    fileFcb.confined = true;  // only the drive's own files are served, never a link out
    ts.wildcardSpec = 0;
    if (sessionFlags.longNames) {
        // The request is a path of the drive, its name part a pattern; the confinement
        // keeps every file found inside the drive.
        takeLongRequest(name);
    } else {
        fcbParseName(name, fileFcb);
        for (char c : fileFcb.name)
            if (c == '?') ts.wildcardSpec = 255;
        for (char c : fileFcb.ext)
            if (c == '?') ts.wildcardSpec = 255;
    }
    ts.alternateNameGiven = false;  // each file goes out under its own name
    ts.state = 'R';
    runSendMachine();
    fileFcb.confined = false;
    searchFcb.confined = false;
}

// Server mode's hold on the session: remote mode on and the line kept collecting,
// both given back however server mode ends.
struct ServingMode {
    uint8_t savedRemoteMode = sessionFlags.remoteMode;
    ServingMode() {
        sessionFlags.remoteMode = 1;
        serverHoldsLine = true;
    }
    ~ServingMode() {
        serverHoldsLine = false;
        sessionFlags.remoteMode = savedRemoteMode;
        serialClose();
    }
};

}  // namespace

bool serverCommand() {
    if (!confirmLine()) return false;
    ServingMode serving;
    clearScreen();
    conPrint("Entering server mode\r\n");
    // The packet an earlier command sent last is no reason to take the partner's
    // first request for an echo of it: with the timer off nothing would ever be
    // sent to end that, and a finish after a REMOTE command would never be heard.
    packetBuffer.lastSentType = 0;

    // The line collects from the first request to the end of server mode; opening it
    // again after each transfer would throw away a request already on its way.
    bool finished = false;
    for (;;) {
        if (!serialOpen()) return false;
        // Each request starts from the user's choice, as each command does, so that a
        // transfer the server starts offers the check the user chose, as SEND does,
        // whatever an earlier request agreed.
        activeParams.blockCheck = chosenBlockCheck;
        resetPacketLink();
        forgetExtensions();
        ts.currentSeq = 0;
        ts.tries = 0;
        // Requests and the server's answers to them travel with block check type 1.
        const uint8_t type = receivePacket(kExchangeCheck);
        if (type == 0) {
            if (ts.interruptKey == 'C' || serialLineGone()) break;
            sendNak(kExchangeCheck);
            continue;
        }
        if (serialLineGone()) break;
        switch (type) {
            case 'S':
                serveSendInit();
                break;
            case 'R':
                serveFileRequest();
                break;
            case 'G':
                if (packetBuffer.dataLength > 0 &&
                    (packetBuffer.data[0] == 'F' || packetBuffer.data[0] == 'L')) {
                    packetBuffer.dataLength = 0;
                    sendPacket('Y', kExchangeCheck);
                    finished = true;
                } else {
                    sendErrorPacket(transfer_text::kUnknownGenericCommand, kExchangeCheck);
                }
                break;
            case 'I':
                mergeParameters();
                buildSendInitData();
                appendExtensionAnswer();
                sendPacket('Y', kExchangeCheck);
                break;
            case 'E':
                break;
            default:
                sendErrorPacket(transfer_text::kUnknownServerCommand, kExchangeCheck);
                break;
        }
        if (finished) break;
    }
    // Server mode completes when the partner ends it, and fails when the user or the
    // line does; how a transfer served on the way went is the partner's to report.
    ts.state = finished ? 'C' : 'A';
    if (finished) {
        ts.interruptKey = 0;
        ts.fileCutShort = false;
    }
    return true;
}
