#include "packet/file_access.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "cmdline/take.h"
#include "host/handle_file.h"
#include "host/long_names.h"
#include "machine/console.h"
#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/status_screen.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"

Fcb fileFcb;
Fcb searchFcb;
uint32_t bytesRemaining = 0;
uint32_t bytesTransferred = 0;
uint32_t percentUnit = 0;

namespace {

const char kLegalSpecials[] = "$&#@!%'()-{}_^~`";
const char kNoUniqueName[] = "?Unable to make unique name";
const char kCannotCreate[] = "?Unable to create file";
const char kDiskFull[] = "?Disk full";
const char kWriteFailed[] = "Record length exceeds size of buffer";
const char kRenaming[] = "Renaming file to ";
const char kStartupName[] = " (start-up file name)";
const char kNameInUse[] = "?Name in use by the session log";

// The sender's time of the file being received, given to it only when it is whole.
bool senderTimeGiven = false;
LocalTime senderTime{};

constexpr int kNameRoom = static_cast<int>(sizeof packetBuffer.data);

char* incomingName() { return reinterpret_cast<char*>(packetBuffer.data); }

void setIncomingName(const std::string& name) {
    size_t room = kNameRoom - 1;
    size_t n = name.size() < room ? name.size() : room;
    std::memcpy(packetBuffer.data, name.data(), n);
    packetBuffer.data[n] = 0;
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
void takeLocalName() {
    if (fcbHasLongName(fileFcb)) {
        setIncomingName(fileFcb.longPath);
        return;
    }
    std::string s;
    for (int i = 0; i < 8 && fileFcb.name[i] != ' '; ++i) s += fileFcb.name[i];
    s += '.';
    for (int i = 0; i < 3 && fileFcb.ext[i] != ' '; ++i) s += fileFcb.ext[i];
    setIncomingName(s);
}

// An error of creating the output: at the Last error field (unless remote) and in an
// E packet.
bool refuseOutput(const char* text) {
    if (!sessionFlags.remoteMode) {
        moveToField(StatusField::kLastError);
        conPrint(text);
    }
    sendErrorPacket(text, activeParams.blockCheck);  // within the transfer: the agreed check
    return false;
}

// The name `name` (in packetBuffer.data) of an incoming file on `drive`, settled: the
// start-up file's name is renamed whatever WARNING says, and the rename is shown even
// in server mode; under SET WARNING ON an existing name is made unique; a name the
// session log holds is refused. The name settled is in packetBuffer.data. False after
// an error message and an E packet.
bool settleIncomingName(const char* name, int drive) {
    const bool startupName = isStartupFileName(name, drive);
    if (startupName || (sessionFlags.fileWarning && storedNameTaken(name, drive))) {
        std::string unique = makeUniqueName(name, drive);
        if (unique.empty()) return refuseOutput(kNoUniqueName);
        setIncomingName(unique);
        if (startupName || !sessionFlags.remoteMode) {
            moveToField(StatusField::kLastWarning);
            conPrint(kRenaming);
            conPrint(unique);
            if (startupName) conPrint(kStartupName);
        }
    } else if (fcbNameHeld(storedFcb(name, drive))) {
        return refuseOutput(kNameInUse);
    }
    return true;
}

// In long-names mode: the name the incoming file is stored under, settled, into
// fileFcb: the path typed, or the received name made safe (host/long_names.h). False
// after an error message and an E packet; a received name with nothing of a name
// left is refused.
bool takeLongIncomingName(bool typedName) {
    const std::string name =
        typedName ? std::string(incomingName()) : safeReceivedName(incomingName());
    if (name.empty()) return refuseOutput(kCannotCreate);
    setIncomingName(name);
    if (!sessionFlags.remoteMode) showFileName();
    const int drive = transferState.driveGiven ? fileFcb.drive : 0;
    if (!settleIncomingName(incomingName(), drive)) return false;
    if (!transferState.driveGiven) fileFcb.drive = 0;
    if (!fcbSetLongName(fileFcb, incomingName())) return refuseOutput(kCannotCreate);
    return true;
}

void resetRecordBuffer() {
    recordPointer = 0;
    recordFree = 127;  // the decoder's pending character is already counted
}

}  // namespace

char legalNameChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    if (c != 0 && std::strchr(kLegalSpecials, c)) return c;
    return 'X';
}

bool openInputFile() {
    needFirstRecord = true;
    endOfData = false;
    fileFcb.currentBlock = 0;
    fileFcb.recordSize = 0;
    fileFcb.currentRecord = 0;
    fileFcb.randomRecord = 0;
    if (!fcbOpen(fileFcb)) return false;
    bytesRemaining = fileFcb.fileSize;
    percentUnit = fileFcb.fileSize / 100;
    bytesTransferred = 0;
    forgetShownCounters();
    if (fileFcb.fileSize == 0) endOfData = true;
    return true;
}

bool nextWildcardFile() {
    if (transferState.interruptKey == 'Z' || !transferState.wildcardSpec) {
        transferState.wildcardSpec = 0;
        return false;
    }
    fileFcb = searchFcb;
    if (!fcbSearchNext(fileFcb, recordBuffer)) {
        transferState.wildcardSpec = 0;
        return false;
    }
    searchFcb = fileFcb;
    fcbTakeMatch(fileFcb, recordBuffer);
    return openInputFile();
}

bool readRecord() {
    if (endOfData) return false;
    recordPointer = 0;
    // The valid bytes are counted by bytesRemaining; a record the host no longer
    // delivers reads as zeros rather than as what the buffer held before.
    if (fcbReadSequential(fileFcb, recordBuffer) == kReadEnd)
        std::memset(recordBuffer, 0, sizeof recordBuffer);
    if (bytesRemaining > kRecordSize) {
        bytesRemaining -= kRecordSize;
        bytesTransferred += kRecordSize;
        updateKBytes();
        updatePercent();
        recordFree = kRecordSize;
    } else {
        endOfData = true;
        recordFree = static_cast<int16_t>(bytesRemaining);
    }
    needFirstRecord = false;
    return true;
}

bool createOutputFile() {
    char* name = incomingName();
    name[kNameRoom - 1] = 0;
    if (sessionFlags.incomingToScreen) {
        conPrint("\r\n\r\n");
        if (name[0]) conPrint(name);
        conPrint("\r\n");
        return true;
    }
    // A name the user typed may name the printer device; one from the partner may not.
    const bool typedName = transferState.localNameGiven;
    if (typedName) takeLocalName();

    if (sessionFlags.fileDestination == 0) {
        // The printer ignores the name and any drive typed.
        fileFcb.drive = 0;
        fcbParseName("PRN", fileFcb);
    } else if (sessionFlags.longNames) {
        if (!takeLongIncomingName(typedName)) return false;
    } else {
        convertName(name);
        if (!sessionFlags.remoteMode) showFileName();
        // Existence is judged on the drive the file goes to, by its stored 8.3 form.
        int drive = transferState.driveGiven ? fileFcb.drive : 0;
        if (!settleIncomingName(name, drive)) return false;
        if (!transferState.driveGiven) fileFcb.drive = 0;
        fcbParseName(name, fileFcb);
    }

    transferState.localNameGiven = false;
    transferState.driveGiven = false;
    fileFcb.currentBlock = 0;
    fileFcb.recordSize = 0;
    fileFcb.currentRecord = 0;
    fileFcb.randomRecord = 0;
    percentUnit = 0;
    bytesTransferred = 0;
    forgetShownCounters();
    // A name with no name part ("." from "../x", or nothing) names no file, and a
    // received PRN would send the data to the printer instead of the disk: refused.
    const bool receivedDevice =
        sessionFlags.fileDestination != 0 && !typedName && fcbIsPrinter(fileFcb);
    senderTimeGiven = false;
    // An existing file of the name is replaced only once the new one is whole.
    const bool noName = !fcbHasLongName(fileFcb) && fileFcb.name[0] == ' ';
    if (noName || receivedDevice || !fcbCreateReplacing(fileFcb))
        return refuseOutput(kCannotCreate);
    fcbGatherWrites(fileFcb);
    return true;
}

namespace {

// The closed received file is dropped; a file it was to replace stays.
void deleteClosedFile() {
    if (fcbIsPrinter(fileFcb)) return;
    if (fileFcb.stagedName[0] != 0)
        fcbDropStaged(fileFcb);
    else
        fcbDelete(fileFcb);
}

// The closed received file is kept as far as it came. One that was to replace a file
// leaves that file as it is and takes the name the warning rule gives.
void keepClosedIncomplete() {
    if (fileFcb.stagedName[0] == 0) return;
    const std::string unique = makeUniqueName(fcbNameText(fileFcb), fileFcb.drive);
    const Fcb kept = storedFcb(unique.c_str(), fileFcb.drive);
    if (unique.empty() || !fcbKeepStagedAs(fileFcb, kept)) {
        fcbDropStaged(fileFcb);
        return;
    }
    if (sessionFlags.remoteMode) return;
    // A file received to the screen has no status screen to write in.
    if (sessionFlags.incomingToScreen)
        conPrint("\r\n");
    else
        moveToField(StatusField::kLastWarning);
    conPrint(kRenaming);
    conPrint(unique);
}

// A file that could not be written: the partner is told, and the message says why in
// the Last error field, as every other failure of the transfer does; the transfer then
// ends "Failed" on its screen. The file is closed.
void failWrite(bool diskFull) {
    sendErrorPacket(kCannotReceive, activeParams.blockCheck);
    moveToField(StatusField::kLastError);
    conPrint(diskFull ? kDiskFull : kWriteFailed);
    if (sessionFlags.discardIncomplete)
        deleteClosedFile();
    else
        keepClosedIncomplete();
}

}  // namespace

bool writeRecord() {
    if (sessionFlags.incomingToScreen) {
        int count = recordFree <= 0 ? kRecordSize : kRecordSize - recordFree;
        printCountedText(recordBuffer, count);
        resetRecordBuffer();
        return true;
    }
    FcbWriteResult result = fcbWriteSequential(fileFcb, recordBuffer);
    if (result == kWriteOk) {
        bytesTransferred += kRecordSize;
        updateKBytes();
        updatePercent();
        resetRecordBuffer();
        return true;
    }
    fcbClose(fileFcb);
    failWrite(result == kWriteDiskFull);
    return false;
}

void setIncomingFileTime(const LocalTime& when) {
    senderTime = when;
    senderTimeGiven = true;
}

bool closeOutputFile(IncomingEnd end) {
    const bool complete = end == IncomingEnd::kComplete;
    if (complete && senderTimeGiven) fcbSetModifiedOnClose(fileFcb, senderTime);
    if (!fcbClose(fileFcb)) {
        failWrite(std::strcmp(fcbFailureText(), std::strerror(ENOSPC)) == 0);
        return false;
    }
    if (!complete) {
        keepClosedIncomplete();
        return true;
    }
    if (fcbCommitStaged(fileFcb)) return true;
    failWrite(false);
    return false;
}

void abandonOutputFile() {
    fcbClose(fileFcb);
    keepClosedIncomplete();
}

void discardOutputFile() {
    fcbClose(fileFcb);
    deleteClosedFile();
}

void trimFileSize(int freeRoom) {
    if (freeRoom <= 0) return;
    uint32_t room = static_cast<uint32_t>(freeRoom);
    fileFcb.fileSize = room < fileFcb.fileSize ? fileFcb.fileSize - room : 0;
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
