// The server client commands. Each is a short stop-and-wait conversation starting at
// sequence number 0: GET asks for files and receives them, FINISH and LOGOUT (and BYE)
// end the server, REMOTE has the server carry out a command and shows its answer.
#include "transfer/client.h"

#include <cstring>

#include "cmdline/parser.h"
#include "console/console.h"
#include "line/serial_port.h"
#include "machine/line_open.h"
#include "packet/encoding.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/status_screen.h"
#include "packet/transfer.h"
#include "settings/keyword_table.h"
#include "settings/settings.h"
#include "transfer/receive.h"
#include "transfer/transfer_common.h"

namespace {

constexpr uint8_t kDestinationScreen = 2;
constexpr int kInfoLimit = 16;
constexpr int kCommandLimit = 5;
constexpr int kRequestAttempts = kCommandLimit + 1;  // GET's request: the first and 5 more
constexpr int kMaxLengthField = 94;                  // the largest count tochar can carry

constexpr uint16_t remoteValue(char type, char letter) {
    return static_cast<uint16_t>((static_cast<uint8_t>(type) << 8) | static_cast<uint8_t>(letter));
}

constexpr KeywordEntry kRemoteEntries[] = {
    {"CWD", remoteValue('G', 'C')},       {"DELETE", remoteValue('G', 'E')},
    {"DIRECTORY", remoteValue('G', 'D')}, {"HELP", remoteValue('G', 'H')},
    {"HOST", remoteValue('C', 0)},        {"SPACE", remoteValue('G', 'U')},
    {"TYPE", remoteValue('G', 'T')},
};
constexpr KeywordTable kRemoteTable = makeKeywordTable(kRemoteEntries);

constexpr char kRemoteHelp[] =
    "\r\nCWD connect to a directory\r\nDELETE a file\r\nDIRECTORY listing\r\nHELP\r\nHOST "
    "command\r\n"
    "SPACE in a directory\r\nTYPE a file";
constexpr char kFinishFailed[] = "\r\n?Unable to tell host that session is finished";
constexpr char kLogoutFailed[] = "\r\n?Unable to tell host to logout";
constexpr char kRemoteFailed[] = "\r\n?Unable to tell host to execute command";
constexpr char kRemoteTooLong[] = "\r\n?Command too long for one packet";
constexpr char kGetTooLong[] = "?Remote file name too long for one packet";

// True when the encoder, with the budget maxDataLength, takes every one of the `count`
// characters. Counted without repeat prefixing, which only ever shortens the result,
// so a text this accepts is never cut.
bool fitsOnePacket(Transfer& t, const uint8_t* text, int count) {
    const bool eightBit = eightBitPrefixing(t.params);
    int emitted = 0;
    for (int i = 0; i < count; ++i) {
        if (emitted >= t.maxDataLength) return false;
        uint8_t c = text[i];
        if (eightBit && (c & 0x80)) ++emitted;
        const uint8_t x = c & 0x7F;
        const bool control = x < 32 || x == 127;
        const bool prefix = x == t.params.sendQuote || (eightBit && x == t.params.eightBitQuote) ||
                            (t.record.repeatPrefix != 0 && x == t.record.repeatPrefix);
        emitted += (control || prefix) ? 2 : 1;
    }
    return true;
}

// Keeps every echo off while a password is read, whatever ends the reading: the
// parser's echo of typed keys and a command file's echo of the characters it feeds.
struct NoEchoGuard {
    uint8_t savedTakeEcho = sessionFlags.takeEcho;
    NoEchoGuard() {
        commandParser.noEcho = true;
        sessionFlags.takeEcho = 0;
    }
    ~NoEchoGuard() {
        commandParser.noEcho = false;
        sessionFlags.takeEcho = savedTakeEcho;
    }
};

// Reads a password without echo into `dest` (at most `room` characters). Returns its
// length, or -1 when Ctrl-C ended the reading.
int readPassword(uint8_t* dest, int room) {
    NoEchoGuard guard;
    int n = 0;
    for (;;) {
        const int c = readCommandChar();
        if (c < 0) return -1;
        if (c == '\r' || c == '\n') {
            conPrint("\r\n");
            return n;
        }
        if (c == 8 || c == 127) {
            if (n == 0)
                beep();
            else
                --n;
        } else if (c == 21) {
            n = 0;
        } else if (n < room) {
            dest[n++] = static_cast<uint8_t>(c);
        } else {
            beep();
        }
    }
}

// The password and the text of a command do not stay in memory after it: neither in
// the field built, nor in the packet sent, nor in a line that echoed it back.
void forgetCommand(Transfer& t) {
    std::memset(t.requestField, 0, sizeof t.requestField);
    std::memset(t.packet.data, 0, sizeof t.packet.data);
    std::memset(t.packet.lineBuffer, 0, sizeof t.packet.lineBuffer);
    t.packet.lineLength = 0;
}

// REMOTE's hold on the session, given back however the command ends: its answer
// goes to the console while it runs, and its text and password are forgotten after.
struct RemoteScope {
    Transfer& t;
    explicit RemoteScope(Transfer& transfer) : t(transfer) { sessionFlags.incomingToScreen = 1; }
    ~RemoteScope() {
        if (sessionFlags.fileDestination != kDestinationScreen) sessionFlags.incomingToScreen = 0;
        forgetCommand(t);
    }
};

// Sends a request packet. The debug display shows every packet sent, but never a
// password: a packet that carries one is left out and its place erased, so that no
// earlier packet stands there in its stead.
bool sendRequestPacket(Transfer& t, uint8_t type, bool carriesPassword) {
    if (!carriesPassword || !sessionFlags.debugMode) return sendPacket(t, type, kExchangeCheck);
    sessionFlags.debugMode = 0;
    const bool sent = sendPacket(t, type, kExchangeCheck);
    sessionFlags.debugMode = 1;
    moveToField(StatusField::kSpackLine);
    clearToEndOfLine();
    conPrint("\r\n");
    clearToEndOfLine();
    return sent;
}

// One request to the server and how it is sent.
struct Request {
    uint8_t type;
    int attempts;                   ///< how often the packet goes out at most
    bool countEachAttempt = false;  ///< each attempt shown in the Retries field, from 0
    bool sendAgainWhenUnsent = false;
    bool carriesPassword = false;
};

enum class RequestEnd {
    kAnswered,  ///< an answer the caller takes; it is in t.packet
    kNoAnswer,  ///< every attempt made, none answered
    kNotSent,   ///< the line would not take the packet
    kStopped,   ///< Ctrl-C or Ctrl-E ended the conversation
};

// The conversation every server client command holds: the request whose data field is
// in t.packet goes out with sequence number 0, the same data at every attempt, and
// its answer is read; both travel with the 1-character check. A failed read, or an
// answer that `takes` refuses, starts the next attempt. The answer taken is left in
// t.packet and its type in *answer.
RequestEnd request(Transfer& t, const Request& r, bool (*takes)(const Transfer&, uint8_t type),
                   uint8_t* answer) {
    uint8_t data[sizeof t.packet.data];
    const uint16_t length = t.packet.dataLength;
    std::memcpy(data, t.packet.data, length);
    t.tries = 0;
    t.retryCount = r.countEachAttempt ? 65535 : 0;  // the first count shows 0
    for (;;) {
        if (r.countEachAttempt) countRetry(t);
        if (t.state == TransferState::kAbort) return RequestEnd::kStopped;
        if (t.tries >= r.attempts) return RequestEnd::kNoAnswer;
        ++t.tries;
        std::memcpy(t.packet.data, data, length);
        t.packet.dataLength = length;
        t.packet.seq = 0;
        if (!sendRequestPacket(t, r.type, r.carriesPassword)) {
            if (r.sendAgainWhenUnsent) continue;
            return RequestEnd::kNotSent;
        }
        const uint8_t type = receivePacket(t, kExchangeCheck);
        if (type != 0 && takes(t, type)) {
            *answer = type;
            return RequestEnd::kAnswered;
        }
    }
}

enum class GenericOutcome { kNoLine, kAcknowledged, kRefused };

// The one-letter generic conversation of FINISH ('F'), LOGOUT and BYE ('L').
GenericOutcome genericConversation(Transfer& t, char letter, const char* failure) {
    if (!serialOpen()) return GenericOutcome::kNoLine;
    t.packet.data[0] = static_cast<uint8_t>(letter);
    encodeTextInPlace(t, 1);
    uint8_t type = 0;
    const RequestEnd end = request(
        t, {'G', kCommandLimit},
        [](const Transfer&, uint8_t answer) { return answer == 'Y' || answer == 'E'; }, &type);
    GenericOutcome outcome = GenericOutcome::kRefused;
    if (end == RequestEnd::kAnswered) {
        decodeInPlace(t);
        if (type == 'Y')
            outcome = GenericOutcome::kAcknowledged;
        else
            showErrorPacketOnLine(t);
    } else if (end != RequestEnd::kStopped) {
        conPrint(failure);
    }
    // A request the server did not acknowledge has failed, as an aborted transfer has.
    if (outcome != GenericOutcome::kAcknowledged) t.state = TransferState::kAbort;
    serialClose();
    return outcome;
}

// Hands REMOTE's answer to the receive machine, which shows what it carries.
void receiveAnswer(Transfer& t) {
    sessionFlags.incomingToScreen = 1;
    restartReceiveCounts(t);
}

// What REMOTE's keyword chose: the packet type, 'G' (generic) or 'C' (host command),
// and the generic subcommand's letter.
struct RemoteKind {
    uint8_t packetType = 0;
    uint8_t subcommand = 0;
};

// REMOTE after its line: builds the field, exchanges parameters, sends the command
// and acts on the answer. False only when Ctrl-C ended the password.
bool runRemote(Transfer& t, RemoteKind kind, int textLength) {
    uint8_t* const buffer = t.requestField;
    bool carriesPassword = false;
    uint16_t dataLength = 0;
    if (kind.packetType == 'G') {
        int length = 1;
        buffer[0] = kind.subcommand;
        if (textLength > 0) {
            buffer[1] = tochar(textLength > kMaxLengthField ? kMaxLengthField : textLength);
            length = 2 + textLength;
        }
        if (kind.subcommand == 'C' && textLength > 0) {
            conPrint("\n\r Password: ");
            int room = static_cast<int>(sizeof t.requestField) - length - 1;
            if (room > kMaxLengthField) room = kMaxLengthField;
            const int m = readPassword(buffer + length + 1, room);
            if (m < 0) return false;
            if (m > 0) {
                buffer[length] = tochar(m);
                length += 1 + m;
                carriesPassword = true;
                clearToEndOfLine();
            }
        }
        dataLength = static_cast<uint16_t>(length);
    } else {
        dataLength = static_cast<uint16_t>(textLength);
    }

    bool failed = !exchangeInfo(t);
    if (!failed && (textLength > kMaxLengthField || !fitsOnePacket(t, buffer, dataLength))) {
        // Part of a command is never sent: a cut name could act on another file.
        conPrint(kRemoteTooLong);
        serialClose();
        t.state = TransferState::kAbort;
        return true;
    }
    if (!failed) {
        std::memcpy(t.packet.data, buffer, dataLength);
        encodeTextInPlace(t, dataLength);
        uint8_t type = 0;
        const RequestEnd end = request(
            t, {kind.packetType, kCommandLimit, false, false, carriesPassword},
            [](const Transfer&, uint8_t answer) {
                return answer == 'Y' || answer == 'X' || answer == 'S' || answer == 'E';
            },
            &type);
        failed = end == RequestEnd::kNoAnswer || end == RequestEnd::kNotSent;
        if (end == RequestEnd::kAnswered) {
            switch (type) {
                case 'Y':
                    if (t.packet.dataLength > 0) {
                        decodeInPlace(t);
                        conPrint("\r\n");
                        printCountedText(t.packet.data, t.packet.dataLength);
                    }
                    break;
                case 'X':
                    t.state = TransferState::kFileHeader;
                    decodeInPlace(t);
                    receiveAnswer(t);
                    acceptFileHeader(t, 'X');
                    runReceiveMachine(t);
                    return true;
                case 'S':
                    t.state = TransferState::kReceiveInit;
                    receiveAnswer(t);
                    acceptSendInit(t, 'S');
                    runReceiveMachine(t);
                    return true;
                default:  // 'E'
                    decodeInPlace(t);
                    showErrorPacketOnLine(t);
                    t.state = TransferState::kAbort;  // refused, as an aborted transfer
                    break;
            }
        }
    }
    if (failed && t.state != TransferState::kAbort) conPrint(kRemoteFailed);
    if (failed) t.state = TransferState::kAbort;
    serialClose();
    return true;
}

}  // namespace

bool exchangeInfo(Transfer& t) {
    if (!serialOpen()) return false;
    t.currentSeq = 0;
    buildSendInitData(t);
    uint8_t type = 0;
    // A server that does not know the exchange answers with an error; the parameters
    // then stay as they are.
    const RequestEnd end = request(
        t, {'I', kInfoLimit, true, true},
        [](const Transfer& reply, uint8_t answer) {
            return (answer == 'Y' && reply.packet.seq == 0) || answer == 'E';
        },
        &type);
    if (end != RequestEnd::kAnswered) return false;
    if (type == 'Y') {
        mergeSendInitData(t, t.packet.dataLength);
        computeMaxDataLength(t);
        t.tries = 0;
    }
    return true;
}

CommandOutcome getCommand() {
    Transfer t;
    t.marks.driveGiven = false;
    t.marks.localNameGiven = false;
    t.interruptKey = 0;
    char* const name = reinterpret_cast<char*>(t.requestField);
    int length = 0;
    if (!parseText(name, " Remote file specification or confirm with carriage return ", length))
        return endTransfer(t, false, activeParams);
    if (length == 0) {
        do {
            const bool answered = promptedParse(" Remote Source File: ", [&] {
                return parseText(name, " Name of file on remote system ", length);
            });
            if (!answered) return endTransfer(t, false, activeParams);
        } while (length == 0);
        // The answer names the one file the first file received is stored as, so it
        // holds no wildcards.
        const bool answered = promptedParse(" Local Destination File: ", [&] {
            t.marks.driveGiven = false;
            t.marks.localNameGiven = false;
            return parseFileSpec(t.file.fcb, t.marks, " File name to receive as", false, true) &&
                   confirmLine();
        });
        if (!answered) return endTransfer(t, false, activeParams);
        t.marks.localNameGiven = true;  // the first file received is stored under this name
    }

    const bool screen = sessionFlags.fileDestination == kDestinationScreen;
    if (!screen) {
        sessionFlags.incomingToScreen = 0;
        if (!sessionFlags.remoteMode) showStatusScreen(t.display);
    }
    const char* failure = exchangeInfo(t) ? nullptr : transfer_text::kNoInitiate;
    // A name cut to what one packet carries could ask for another file.
    if (!failure && !fitsOnePacket(t, t.requestField, length)) failure = kGetTooLong;
    if (!failure) {
        std::memcpy(t.packet.data, name, static_cast<size_t>(length));
        t.packet.data[length] = 0;
        if (!sessionFlags.remoteMode && !screen) {
            moveToField(StatusField::kFileName);
            conPrint(std::string_view(name, static_cast<size_t>(length)));
        }
        initRecordBuffer(t);
        t.state = TransferState::kReceiveInit;
        encodeTextInPlace(t, length);
        // An idle server sends NAKs while it waits; one may cross the request on the
        // line. It is no answer to the request, which goes out again. Any other answer
        // starts the receive: a send-init, or the server's error.
        uint8_t type = 0;
        const RequestEnd end = request(
            t, {'R', kRequestAttempts, true},
            [](const Transfer&, uint8_t answer) { return answer != 'N'; }, &type);
        if (end == RequestEnd::kAnswered) {
            t.pendingPacketType = type;
            t.pendingPacket = true;
            startReceive(t);
            return endTransfer(t, true, activeParams);
        }
        if (end != RequestEnd::kStopped) failure = transfer_text::kNoInitiate;
    }
    // Ctrl-C and Ctrl-E end the command quietly.
    if (failure && t.state != TransferState::kAbort && !sessionFlags.remoteMode)
        showLastError(failure);
    moveToField(StatusField::kEndPosition);
    clearStatusLine();
    serialClose();
    return endTransfer(t, true, activeParams);
}

CommandOutcome finishCommand() {
    Transfer t;
    if (!confirmLine()) return endTransfer(t, false, activeParams);
    return endTransfer(t, genericConversation(t, 'F', kFinishFailed) != GenericOutcome::kNoLine,
                       activeParams);
}

CommandOutcome logoutCommand() {
    Transfer t;
    if (!confirmLine()) return endTransfer(t, false, activeParams);
    return endTransfer(t, genericConversation(t, 'L', kLogoutFailed) != GenericOutcome::kNoLine,
                       activeParams);
}

CommandOutcome byeCommand() {
    Transfer t;
    if (!confirmLine()) return endTransfer(t, false, activeParams);
    const GenericOutcome outcome = genericConversation(t, 'L', kLogoutFailed);
    if (outcome == GenericOutcome::kAcknowledged) sessionFlags.exitRequested = 1;
    return endTransfer(t, outcome != GenericOutcome::kNoLine, activeParams);
}

CommandOutcome remoteCommand() {
    Transfer t;
    return runRemoteCommand(t);
}

CommandOutcome runRemoteCommand(Transfer& t) {
    uint16_t value = 0;
    if (!parseKeyword(kRemoteTable, kRemoteHelp, false, value))
        return endTransfer(t, false, activeParams);
    const RemoteKind kind{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    // A host command is the text alone; a generic one leaves room for its letter and
    // the length character.
    const int offset = kind.packetType == 'C' ? 0 : 2;
    int length = 0;
    if (!parseText(reinterpret_cast<char*>(t.requestField + offset),
                   " Enter text to be sent to remote server ", length))
        return endTransfer(t, false, activeParams);
    RemoteScope scope(t);  // every answer is shown on the console
    return endTransfer(t, runRemote(t, kind, length), activeParams);
}
