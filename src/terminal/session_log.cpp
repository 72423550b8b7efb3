#include "terminal/session_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/parser.h"
#include "console/console.h"
#include "host/clock.h"
#include "host/control_chars.h"
#include "host/fcb.h"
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
// With --log-timestamps: the next character shown begins a line of the log.
bool atLineStart = true;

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

// "2027-01-04 21:45:03.123 ": the local time a line of the log began, and a blank.
constexpr size_t kStampLength = 24;
void formatStamp(uint8_t* out) {
    const LocalMoment t = localMoment();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    std::memcpy(out, text, kStampLength);
}

// Logs what the terminal shows: with --log-timestamps each line (up to and with its
// line feed) after the time it began at.
void logShown(const uint8_t* run, size_t length) {
    if (!hostSwitches.logTimestamps) return logRun(run, length, kStoppedInTerminal);
    while (length > 0 && sessionFlags.captureFileOpen) {
        if (atLineStart) {
            uint8_t stamp[kStampLength];
            formatStamp(stamp);
            logRun(stamp, kStampLength, kStoppedInTerminal);
            atLineStart = false;
        }
        const void* feed = std::memchr(run, '\n', length);
        const size_t n =
            feed ? static_cast<size_t>(static_cast<const uint8_t*>(feed) - run) + 1 : length;
        logRun(run, n, kStoppedInTerminal);
        atLineStart = feed != nullptr;
        run += n;
        length -= n;
    }
}

enum class AppendOpen { kNoFile, kOpen, kUnreadable };

// --log-append: opens the existing log file to go on at its end (kNoFile when there is
// none, or it cannot be opened). The last record, when the file ends inside one, is
// taken into the buffer to be written again with what follows (a file whose last
// record cannot be read is left alone); a Ctrl-Z that ended the earlier log is
// dropped, so that the file holds one log with one Ctrl-Z at its end.
AppendOpen openToAppend() {
    if (!fcbOpen(logFcb)) return AppendOpen::kNoFile;
    const uint32_t size = logFcb.fileSize;
    if (size == 0) return AppendOpen::kOpen;
    const uint32_t last = (size - 1) / kRecord;
    logFcb.currentBlock = static_cast<uint16_t>(last / 128);
    logFcb.currentRecord = static_cast<uint8_t>(last % 128);
    if (fcbReadSequential(logFcb, captureBuffer) == kReadEnd) {
        fcbClose(logFcb);
        return AppendOpen::kUnreadable;
    }
    size_t used = size - last * kRecord;
    if (captureBuffer[used - 1] == ascii::kCtrlZ) --used;
    // A whole last record stays as it is; the writing goes on after it.
    const uint32_t next = used == kRecord ? last + 1 : last;
    fillPos = used == kRecord ? 0 : used;
    logFcb.currentBlock = static_cast<uint16_t>(next / 128);
    logFcb.currentRecord = static_cast<uint8_t>(next % 128);
    logFcb.fileSize = next * kRecord;
    return AppendOpen::kOpen;
}

}  // namespace

CommandOutcome logCommand() {
    if (sessionFlags.captureFileOpen) {
        conPrint(kAlreadyOpen);
        return commandOutcome(true);
    }
    Fcb named;
    if (!parseFileSpec(named, kLogHelp, false, true)) return commandOutcome(false);
    if (!confirmLine()) return commandOutcome(false);
    logFcb = Fcb{};
    logFcb.drive = named.drive;
    std::memcpy(logFcb.name, named.name, sizeof logFcb.name);
    std::memcpy(logFcb.ext, named.ext, sizeof logFcb.ext);
    // A long name is one file, which the create empties; an 8.3 name goes in every
    // spelling of it first.
    const bool longName = fcbHasLongName(named);
    if (longName) fcbSetLongName(logFcb, named.longPath);
    fillPos = 0;
    const AppendOpen appended = hostSwitches.logAppend ? openToAppend() : AppendOpen::kNoFile;
    if (appended == AppendOpen::kUnreadable) {
        conPrint("\r\n?Unable to read the end of log file ");
        conPrint(fcbNameText(logFcb));
        return commandOutcome(true);
    }
    if (appended == AppendOpen::kNoFile) {
        if (!longName) fcbDelete(logFcb);
        if (!fcbCreate(logFcb)) {
            reportFailure("create", "");
            return commandOutcome(true);
        }
    }
    // While it is open, no received file takes its name.
    fcbHoldName(logFcb);
    atLineStart = true;
    sessionFlags.captureFileOpen = 0xFF;
    return commandOutcome(true);
}

CommandOutcome closeCommand() {
    if (!sessionFlags.captureFileOpen) {
        conPrint(kNoneOpen);
        return commandOutcome(true);
    }
    if (!confirmLine()) return commandOutcome(false);
    closeLog(LogCloseNotice::kSilent);
    return commandOutcome(true);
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

void appendRunToLog(const uint8_t* run, size_t length) { logShown(run, length); }
