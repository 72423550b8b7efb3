#include "terminal/session_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/parser.h"
#include "host/control_chars.h"
#include "host/fcb.h"
#include "machine/console.h"
#include "settings/settings.h"

namespace {

constexpr char kLogHelp[] = " Input file specification for session logging";
constexpr char kAlreadyOpen[] = "\r\n?Capture file already open (use close command)";
constexpr char kNoneOpen[] = "\r\n?No capture file open";
constexpr char kClosingLogMessage[] = "\r\n[closing log file]\r\n";
constexpr size_t kRecord = kRecordSize;

Fcb logFcb;
uint8_t captureBuffer[kRecord];
size_t fillPos = 0;  // the free bytes are kRecord - fillPos

// "?Unable to <what> log file B:NAME.EXT: <the host's reason><after>"
void reportFailure(const char* what, const char* after) {
    std::string name;
    if (logFcb.drive != 0) {
        name += static_cast<char>('A' + logFcb.drive - 1);
        name += ':';
    }
    name += fcbNameText(logFcb);
    char message[200];
    std::snprintf(message, sizeof message, "\r\n?Unable to %s log file %s: %s%s", what,
                  name.c_str(), fcbFailureText(), after);
    conPrint(message);
}

// How the message of a failed write ends: on its own line amid what the terminal
// shows, so that the characters that follow it start a line of their own; before the
// prompt, which starts a new line itself, where a command closes the log.
constexpr char kStoppedInTerminal[] = "; logging stopped\r\n";
constexpr char kStopped[] = "; logging stopped";

// Writes the buffer as the next record of the file and empties it. A write that fails
// is reported (the message ending with `stopped`) and closes the log: the file keeps
// the records written before it.
bool writeCaptureBuffer(const char* stopped) {
    fillPos = 0;
    if (fcbWriteSequential(logFcb, captureBuffer) == kWriteOk) return true;
    reportFailure("write", stopped);
    fcbClose(logFcb);
    sessionFlags.captureFileOpen = 0;
    return false;
}

// Logs `length` characters; a record that cannot be written ends the log there.
void logRun(const uint8_t* run, size_t length, const char* stopped) {
    while (length > 0 && sessionFlags.captureFileOpen) {
        const size_t n = std::min(length, kRecord - fillPos);
        std::memcpy(captureBuffer + fillPos, run, n);
        fillPos += n;
        run += n;
        length -= n;
        if (fillPos == kRecord) writeCaptureBuffer(stopped);
    }
}

}  // namespace

bool logCommand() {
    if (sessionFlags.captureFileOpen) {
        conPrint(kAlreadyOpen);
        return true;
    }
    Fcb named;
    if (!parseFileSpec(named, kLogHelp, false, true)) return false;
    if (!confirmLine()) return false;
    logFcb = Fcb{};
    logFcb.drive = named.drive;
    std::memcpy(logFcb.name, named.name, sizeof logFcb.name);
    std::memcpy(logFcb.ext, named.ext, sizeof logFcb.ext);
    // A long name is one file, which the create empties; an 8.3 name goes in every
    // spelling of it first.
    if (fcbHasLongName(named))
        fcbSetLongName(logFcb, named.longPath);
    else
        fcbDelete(logFcb);
    if (!fcbCreate(logFcb)) {
        reportFailure("create", "");
        return true;
    }
    // While it is open, no received file takes its name.
    fcbHoldName(logFcb);
    fillPos = 0;
    sessionFlags.captureFileOpen = 0xFF;
    return true;
}

bool closeCommand() {
    if (!sessionFlags.captureFileOpen) {
        conPrint(kNoneOpen);
        return true;
    }
    if (!confirmLine()) return false;
    closeLog(LogCloseNotice::kSilent);
    return true;
}

void closeLog(LogCloseNotice notice) {
    if (!sessionFlags.captureFileOpen) return;
    // At the end of the program nothing follows: a message ends its line, as the
    // announcement does.
    const bool ending = notice == LogCloseNotice::kAnnounced;
    if (ending) conPrint(kClosingLogMessage);
    const char* stopped = ending ? kStoppedInTerminal : kStopped;
    // The Ctrl-Z may fill the buffer, which then goes out as a whole record.
    const uint8_t ctrlZ = ascii::kCtrlZ;
    logRun(&ctrlZ, 1, stopped);
    if (!sessionFlags.captureFileOpen) return;  // that write failed; the log is closed
    if (fillPos > 0) {
        // The last record goes out whole and the size is cut back to its characters,
        // so that the file ends with the Ctrl-Z.
        const size_t freeBytes = kRecord - fillPos;
        if (!writeCaptureBuffer(stopped)) return;
        logFcb.fileSize -= static_cast<uint32_t>(freeBytes);
    }
    if (!fcbClose(logFcb)) reportFailure("close", ending ? "\r\n" : "");
    sessionFlags.captureFileOpen = 0;
}

void appendToLog(uint8_t c) { appendRunToLog(&c, 1); }

void appendRunToLog(const uint8_t* run, size_t length) { logRun(run, length, kStoppedInTerminal); }
