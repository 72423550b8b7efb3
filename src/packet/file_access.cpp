#include "packet/file_access.h"

#include <cstring>
#include <string_view>

#include "cmdline/take.h"
#include "console/console.h"
#include "host/handle_file.h"
#include "host/long_names.h"
#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"

namespace {

const char kLegalSpecials[] = "$&#@!%'()-{}_^~`";
const char kNoUniqueName[] = "?Unable to make unique name";
const char kCannotCreate[] = "?Unable to create file";
const char kDiskFull[] = "?Disk full";
const char kWriteFailed[] = "Record length exceeds size of buffer";
const char kRenaming[] = "Renaming file to ";
const char kStartupName[] = " (start-up file name)";
const char kNameInUse[] = "?Name in use by the session log";

constexpr int kNameRoom = static_cast<int>(sizeof PacketBuffer::data);

char* incomingName(Transfer& t) { return reinterpret_cast<char*>(t.packet.data); }

void setIncomingName(Transfer& t, const std::string& name) {
    size_t room = kNameRoom - 1;
    size_t n = name.size() < room ? name.size() : room;
    std::memcpy(t.packet.data, name.data(), n);
    t.packet.data[n] = 0;
}

// The name as the file-control-block layer will store it on `drive`: its 8.3 form, or
// in long-names mode the name (a path) as it is.
Fcb storedFcb(const char* name, int drive) {
    Fcb fcb;
    fcb.drive = static_cast<uint8_t>(drive);
    if (!sessionFlags.longNames || !fcbSetLongName(fcb, name)) fcbParseName(name, fcb);
    return fcb;
}

// The start-up file's name, which a received file never takes: its commands would run
// the next time the program starts in that directory. A long name is that name in
// any case.
bool isStartupFileName(const char* name, int drive) {
    if (sessionFlags.longNames) return sameNameAnyCase(longNamePart(name), kInitFileName);
    const Fcb stored = storedFcb(name, drive);
    const Fcb startup = storedFcb(kInitFileName, drive);
    return std::memcmp(stored.name, startup.name, sizeof stored.name) == 0 &&
           std::memcmp(stored.ext, startup.ext, sizeof stored.ext) == 0;
}

// A name a received file may not take: one that exists, or the start-up file's.
bool storedNameTaken(const char* name, int drive) {
    return fcbNameExists(storedFcb(name, drive)) || isStartupFileName(name, drive);
}

// A received name made legal in place: the first '.' stays, a second one ends the
// name, every other character goes through legalNameChar.
void convertName(char* name) {
    bool dotSeen = false;
    for (int i = 0; i < kNameRoom - 1 && name[i]; ++i) {
        if (name[i] == '.') {
            if (dotSeen) {
                name[i] = 0;
                return;
            }
            dotSeen = true;
        } else {
            name[i] = legalNameChar(name[i]);
        }
    }
    name[kNameRoom - 1] = 0;
}

// The name typed by the user for the incoming file: name field up to its first
// blank, '.', extension field up to its first blank.
void takeLocalName(Transfer& t) {
    const Fcb& fcb = t.file.fcb;
    if (fcbHasLongName(fcb)) {
        setIncomingName(t, fcb.longPath);
        return;
    }
    std::string s;
    for (int i = 0; i < 8 && fcb.name[i] != ' '; ++i) s += fcb.name[i];
    s += '.';
    for (int i = 0; i < 3 && fcb.ext[i] != ' '; ++i) s += fcb.ext[i];
    setIncomingName(t, s);
}

// An error of creating the output: at the Last error field (unless remote) and in an
// E packet.
bool refuseOutput(Transfer& t, const char* text) {
    if (!sessionFlags.remoteMode) {
        t.progress->error(text);
    }
    sendErrorPacket(t, text, t.params.blockCheck);  // within the transfer: the agreed check
    return false;
}

// The name `name` (in t.packet.data) of an incoming file on `drive`, settled: the
// start-up file's name is renamed whatever WARNING says, and the rename is shown even
// in server mode; under SET WARNING ON an existing name is made unique; a name the
// session log holds is refused. The name settled is in t.packet.data. False after an
// error message and an E packet.
bool settleIncomingName(Transfer& t, const char* name, int drive) {
    const bool startupName = isStartupFileName(name, drive);
    if (startupName || (sessionFlags.fileWarning && storedNameTaken(name, drive))) {
        std::string unique = makeUniqueName(name, drive);
        if (unique.empty()) return refuseOutput(t, kNoUniqueName);
        setIncomingName(t, unique);
        if (startupName || !sessionFlags.remoteMode) {
            t.progress->warning(kRenaming, unique, startupName ? kStartupName : "");
        }
    } else if (fcbNameHeld(storedFcb(name, drive))) {
        return refuseOutput(t, kNameInUse);
    }
    return true;
}

// In long-names mode: the name the incoming file is stored under, settled, into
// t.file.fcb: the path typed, or the received name made safe (host/long_names.h).
// False after an error message and an E packet; a received name with nothing of a
// name left is refused.
bool takeLongIncomingName(Transfer& t, bool typedName) {
    Fcb& fcb = t.file.fcb;
    const std::string name =
        typedName ? std::string(incomingName(t)) : safeReceivedName(incomingName(t));
    if (name.empty()) return refuseOutput(t, kCannotCreate);
    setIncomingName(t, name);
    const int drive = t.marks.driveGiven ? fcb.drive : 0;
    if (!sessionFlags.remoteMode) t.progress->fileNamed(drive, t.packet.data, kNameRoom);
    if (!settleIncomingName(t, incomingName(t), drive)) return false;
    if (!t.marks.driveGiven) fcb.drive = 0;
    if (!fcbSetLongName(fcb, incomingName(t))) return refuseOutput(t, kCannotCreate);
    return true;
}

void resetRecordBuffer(RecordState& r) {
    r.pointer = 0;
    r.free = 127;  // the decoder's pending character is already counted
}

// The file has moved on by a record: the transfer's progress is told.
void reportProgress(Transfer& t) {
    t.progress->fileMoved(t.display, t.file.bytesTransferred, t.file.percentUnit);
}

void startFile(Transfer& t) {
    Fcb& fcb = t.file.fcb;
    fcb.currentBlock = 0;
    fcb.recordSize = 0;
    fcb.currentRecord = 0;
    fcb.randomRecord = 0;
}

}  // namespace

char legalNameChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    if (c != 0 && std::strchr(kLegalSpecials, c)) return c;
    return 'X';
}

bool openInputFile(Transfer& t) {
    RecordState& r = t.record;
    FileState& f = t.file;
    r.needFirstRecord = true;
    r.endOfData = false;
    startFile(t);
    if (!fcbOpen(f.fcb)) return false;
    fcbReadAhead(f.fcb);
    f.bytesRemaining = f.fcb.fileSize;
    f.percentUnit = f.fcb.fileSize / 100;
    f.bytesTransferred = 0;
    t.progress->fileStarted(t.display);
    if (f.fcb.fileSize == 0) r.endOfData = true;
    return true;
}

bool nextWildcardFile(Transfer& t) {
    FileState& f = t.file;
    if (t.interruptKey == 'Z' || !t.marks.wildcard) {
        t.marks.wildcard = false;
        return false;
    }
    f.fcb = f.search;
    if (!fcbSearchNext(f.fcb, t.record.buffer)) {
        t.marks.wildcard = false;
        return false;
    }
    f.search = f.fcb;
    fcbTakeMatch(f.fcb, t.record.buffer);
    return openInputFile(t);
}

bool readRecord(Transfer& t) {
    RecordState& r = t.record;
    FileState& f = t.file;
    if (r.endOfData) return false;
    r.pointer = 0;
    // The valid bytes are counted by bytesRemaining; a record the host no longer
    // delivers reads as zeros rather than as what the buffer held before.
    if (fcbReadSequential(f.fcb, r.buffer) == kReadEnd) std::memset(r.buffer, 0, sizeof r.buffer);
    if (f.bytesRemaining > kRecordSize) {
        f.bytesRemaining -= kRecordSize;
        f.bytesTransferred += kRecordSize;
        reportProgress(t);
        r.free = kRecordSize;
    } else {
        r.endOfData = true;
        r.free = static_cast<int16_t>(f.bytesRemaining);
    }
    r.needFirstRecord = false;
    return true;
}

bool createOutputFile(Transfer& t) {
    Fcb& fcb = t.file.fcb;
    char* name = incomingName(t);
    name[kNameRoom - 1] = 0;
    if (sessionFlags.incomingToScreen) {
        t.progress->fileHeading(name);
        return true;
    }
    // A name the user typed may name the printer device; one from the partner may not.
    const bool typedName = t.marks.localNameGiven;
    if (typedName) takeLocalName(t);

    if (sessionFlags.fileDestination == 0) {
        // The printer ignores the name and any drive typed.
        fcb.drive = 0;
        fcbParseName("PRN", fcb);
    } else if (sessionFlags.longNames) {
        if (!takeLongIncomingName(t, typedName)) return false;
    } else {
        convertName(name);
        if (!sessionFlags.remoteMode)
            t.progress->fileNamed(t.marks.driveGiven ? fcb.drive : 0, t.packet.data, kNameRoom);
        // Existence is judged on the drive the file goes to, by its stored 8.3 form.
        int drive = t.marks.driveGiven ? t.file.fcb.drive : 0;
        if (!settleIncomingName(t, name, drive)) return false;
        if (!t.marks.driveGiven) fcb.drive = 0;
        fcbParseName(name, fcb);
    }

    t.marks.localNameGiven = false;
    t.marks.driveGiven = false;
    startFile(t);
    t.file.percentUnit = 0;
    t.file.bytesTransferred = 0;
    t.progress->fileStarted(t.display);
    // A name with no name part ("." from "../x", or nothing) names no file, and a
    // received PRN would send the data to the printer instead of the disk: refused.
    const bool receivedDevice =
        sessionFlags.fileDestination != 0 && !typedName && fcbIsPrinter(t.file.fcb);
    t.file.senderTimeGiven = false;
    // An existing file of the name is replaced only once the new one is whole.
    const bool noName = !fcbHasLongName(t.file.fcb) && t.file.fcb.name[0] == ' ';
    if (noName || receivedDevice || !fcbCreateReplacing(t.file.fcb))
        return refuseOutput(t, kCannotCreate);
    fcbGatherWrites(t.file.fcb);
    return true;
}

namespace {

// The closed received file is dropped; a file it was to replace stays.
void deleteClosedFile(Transfer& t) {
    if (fcbIsPrinter(t.file.fcb)) return;
    if (t.file.fcb.stagedName[0] != 0)
        fcbDropStaged(t.file.fcb);
    else
        fcbDelete(t.file.fcb);
}

// The closed received file is kept as far as it came. One that was to replace a file
// leaves that file as it is and takes the name the warning rule gives.
void keepClosedIncomplete(Transfer& t) {
    if (t.file.fcb.stagedName[0] == 0) return;
    const std::string unique = makeUniqueName(fcbNameText(t.file.fcb), t.file.fcb.drive);
    const Fcb kept = storedFcb(unique.c_str(), t.file.fcb.drive);
    if (unique.empty() || !fcbKeepStagedAs(t.file.fcb, kept)) {
        fcbDropStaged(t.file.fcb);
        return;
    }
    if (sessionFlags.remoteMode) return;
    t.progress->warning(kRenaming, unique);
}

// A file that could not be written: the partner is told, and the message says why in
// the Last error field, as every other failure of the transfer does; the transfer then
// ends "Failed" on its screen. The file is closed.
void failWrite(Transfer& t, bool diskFull) {
    sendErrorPacket(t, kCannotReceive, t.params.blockCheck);
    t.progress->error(diskFull ? kDiskFull : kWriteFailed);
    if (sessionFlags.discardIncomplete)
        deleteClosedFile(t);
    else
        keepClosedIncomplete(t);
}

}  // namespace

bool writeRecord(Transfer& t) {
    RecordState& r = t.record;
    if (sessionFlags.incomingToScreen) {
        int count = r.free <= 0 ? kRecordSize : kRecordSize - r.free;
        printCountedText(r.buffer, count);
        resetRecordBuffer(r);
        return true;
    }
    FcbWriteResult result = fcbWriteSequential(t.file.fcb, r.buffer);
    if (result == kWriteOk) {
        t.file.bytesTransferred += kRecordSize;
        reportProgress(t);
        resetRecordBuffer(r);
        return true;
    }
    fcbClose(t.file.fcb);
    failWrite(t, result == kWriteDiskFull);
    return false;
}

void setIncomingFileTime(Transfer& t, const LocalTime& when) {
    t.file.senderTime = when;
    t.file.senderTimeGiven = true;
}

bool closeOutputFile(Transfer& t, IncomingEnd end) {
    const bool complete = end == IncomingEnd::kComplete;
    if (complete && t.file.senderTimeGiven) fcbSetModifiedOnClose(t.file.fcb, t.file.senderTime);
    if (!fcbClose(t.file.fcb)) {
        failWrite(t, fcbFailureWasDiskFull());
        return false;
    }
    if (!complete) {
        keepClosedIncomplete(t);
        return true;
    }
    if (fcbCommitStaged(t.file.fcb)) return true;
    failWrite(t, false);
    return false;
}

void abandonOutputFile(Transfer& t) {
    fcbClose(t.file.fcb);
    keepClosedIncomplete(t);
}

void discardOutputFile(Transfer& t) {
    fcbClose(t.file.fcb);
    deleteClosedFile(t);
}

void trimFileSize(Fcb& fcb, int freeRoom) {
    if (freeRoom <= 0) return;
    uint32_t room = static_cast<uint32_t>(freeRoom);
    fcb.fileSize = room < fcb.fileSize ? fcb.fileSize - room : 0;
}

namespace {

// The unique-name rule on long names: the name itself when it is free, else the first
// free one of "name.1.ext", "name.2.ext" ... (host/long_names.h) in its directory.
std::string makeUniqueLongName(const std::string& path, int drive) {
    if (longNamePart(path).empty()) return {};
    if (!storedNameTaken(path.c_str(), drive)) return path;
    const std::string dir(longDirectoryPart(path));
    const std::string_view name = longNamePart(path);
    for (unsigned n = 1; n < 10000; ++n) {
        const std::string candidate = numberedLongName(name, n);
        if (candidate.empty()) return {};
        if (!storedNameTaken((dir + candidate).c_str(), drive)) return dir + candidate;
    }
    return {};
}

}  // namespace

std::string makeUniqueName(const std::string& name, int drive) {
    if (sessionFlags.longNames) return makeUniqueLongName(name, drive);
    // Candidates are built in the form the file will be stored in, so that each one
    // tested is a different file.
    Fcb stored = storedFcb(name.c_str(), drive);
    std::string buffer = fcbNameText(stored);
    size_t nameLength = buffer.find('.');
    if (nameLength == std::string::npos) nameLength = buffer.size();
    if (nameLength == 0) return {};
    if (!storedNameTaken(buffer.c_str(), drive)) return buffer;
    size_t allowed = nameLength > 1 ? nameLength - 1 : 1;
    for (unsigned counter = 0;; ++counter) {
        std::string digits = std::to_string(counter);
        if (digits.size() > allowed) return {};
        buffer.replace(nameLength - digits.size(), digits.size(), digits);
        if (!storedNameTaken(buffer.c_str(), drive)) return buffer;
    }
}

bool fileExists(const char* name) {
    if (entryKind(name) != EntryKind::kNone) return true;
    if (std::strchr(name, '/')) return false;
    // A bare 8.3 name, as the system's own lookup takes it: whatever its case.
    Fcb fcb;
    int used = fcbParseName(name, fcb);
    if (name[used] != 0) return false;
    return fcbNameExists(fcb);
}
