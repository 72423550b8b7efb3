#include "packet/file_access.h"

#include <cstring>

#include "host/handle_file.h"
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

constexpr int kNameRoom = static_cast<int>(sizeof packetBuffer.data);

char* incomingName() { return reinterpret_cast<char*>(packetBuffer.data); }

void setIncomingName(const std::string& name) {
    size_t room = kNameRoom - 1;
    size_t n = name.size() < room ? name.size() : room;
    std::memcpy(packetBuffer.data, name.data(), n);
    packetBuffer.data[n] = 0;
}

// The name as the file-control-block layer will store it on `drive`.
Fcb storedFcb(const char* name, int drive) {
    Fcb fcb;
    fcb.drive = static_cast<uint8_t>(drive);
    fcbParseName(name, fcb);
    return fcb;
}

bool storedNameExists(const char* name, int drive) { return fcbNameExists(storedFcb(name, drive)); }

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
    std::memcpy(fileFcb.name, recordBuffer + 1, 8);
    std::memcpy(fileFcb.ext, recordBuffer + 9, 3);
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
    } else {
        convertName(name);
        if (!sessionFlags.remoteMode) showFileName();
        // Existence is judged on the drive the file goes to, by its stored 8.3 form.
        int drive = transferState.driveGiven ? fileFcb.drive : 0;
        if (sessionFlags.fileWarning && storedNameExists(name, drive)) {
            std::string unique = makeUniqueName(name, drive);
            if (unique.empty()) return refuseOutput(kNoUniqueName);
            setIncomingName(unique);
            if (!sessionFlags.remoteMode) {
                moveToField(StatusField::kLastWarning);
                conPrint(kRenaming);
                conPrint(unique);
            }
        }
        if (!transferState.driveGiven) fileFcb.drive = 0;
        fcbParseName(name, fileFcb);
    }

    fcbDelete(fileFcb);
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
    if (fileFcb.name[0] == ' ' || receivedDevice || !fcbCreate(fileFcb))
        return refuseOutput(kCannotCreate);
    fcbGatherWrites(fileFcb);
    return true;
}

namespace {

// A file that could not be written: what follows goes to the screen, the partner is
// told, and the message says why. The file is closed.
void failWrite(bool diskFull) {
    sessionFlags.incomingToScreen = 1;
    if (sessionFlags.discardIncomplete) fcbDelete(fileFcb);
    sendErrorPacket(kCannotReceive, activeParams.blockCheck);
    moveToField(StatusField::kLastError);
    conPrint(diskFull ? kDiskFull : kWriteFailed);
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

bool closeOutputFile() {
    if (fcbClose(fileFcb)) return true;
    failWrite(fcbFailureWasDiskFull());
    return false;
}

void trimFileSize(int freeRoom) {
    if (freeRoom <= 0) return;
    uint32_t room = static_cast<uint32_t>(freeRoom);
    fileFcb.fileSize = room < fileFcb.fileSize ? fileFcb.fileSize - room : 0;
}

std::string makeUniqueName(const std::string& name, int drive) {
    // Candidates are built in the form the file will be stored in, so that each one
    // tested is a different file.
    Fcb stored = storedFcb(name.c_str(), drive);
    std::string buffer = fcbNameText(stored);
    size_t nameLength = buffer.find('.');
    if (nameLength == std::string::npos) nameLength = buffer.size();
    if (nameLength == 0) return {};
    if (!storedNameExists(buffer.c_str(), drive)) return buffer;
    size_t allowed = nameLength > 1 ? nameLength - 1 : 1;
    for (unsigned counter = 0;; ++counter) {
        std::string digits = std::to_string(counter);
        if (digits.size() > allowed) return {};
        buffer.replace(nameLength - digits.size(), digits.size(), digits);
        if (!storedNameExists(buffer.c_str(), drive)) return buffer;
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
