#include "cmdline/take.h"

#include <cstring>

#include "cmdline/parser.h"
#include "console/console.h"
#include "console/host_terminal.h"
#include "host/control_chars.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/handle_file.h"
#include "host/system.h"
#include "settings/settings.h"

const char kEndlessSourceMessage[] = "\r\n?Command source calls itself without end; stopped";

namespace {

constexpr uint8_t kTextSource = 0xFF;
constexpr uint8_t kHandleSource = 0xFE;
constexpr char kTakeNotFound[] = "\r\nTake file not found";
constexpr char kTakeTooDeep[] = "\r\nPassed maximum nesting level for TAKE command";

struct TakeSource {
    /// kTextSource, kHandleSource, or else the drive byte of `fcb` (a file read by FCB).
    uint8_t sourceKind = kTextSource;
    int handle = -1;
    Fcb fcb;
    uint8_t sourceBuffer[kSourceBufferSize] = {};
    const uint8_t* nextChar = nullptr;
    int bufferLeft = 0;
    uint64_t sourceLeft = 0;
    /// The last character taken from this source was a carriage return, so a line
    /// feed now is the second half of a CR LF line end.
    bool afterCarriageReturn = false;
};

TakeSource takeStack[kMaxTakeDepth];
int depth = 0;

// Chained pushes (see kMaxChainedPushes): whether the last character delivered was
// the carriage return that ended a source, and how many pushes in a row have come
// straight after such an end.
bool lastWasSourceEnd = false;
int chainedPushes = 0;

void closeSource(TakeSource& s) {
    if (s.sourceKind == kHandleSource) {
        handleClose(s.handle);
        s.handle = -1;
    } else if (s.sourceKind != kTextSource) {
        fcbClose(s.fcb);
    }
    s.sourceKind = kTextSource;
    s.sourceLeft = 0;
    s.bufferLeft = 0;
}

void notePush() {
    chainedPushes = lastWasSourceEnd ? chainedPushes + 1 : 0;
    lastWasSourceEnd = false;
}

/// Loads the next 128 bytes of a file source. A load that brings fewer bytes than the
/// file was said to have left (the file shrank, or the read failed) ends the source
/// after what it did bring, so that no stale buffer contents are ever run.
void loadBuffer(TakeSource& s) {
    int got = 0;
    if (s.sourceKind == kHandleSource) {
        got = handleRead(s.handle, s.sourceBuffer, kSourceBufferSize);
        if (got < 0) got = 0;
    } else {
        FcbReadResult r = fcbReadSequential(s.fcb, s.sourceBuffer);
        // An FCB read always fills a whole record (a short last one padded with 0);
        // sourceLeft, the exact file size, says how much of it counts.
        got = (r == kReadOk || r == kReadPartial) ? kSourceBufferSize : 0;
    }
    s.nextChar = s.sourceBuffer;
    s.bufferLeft = got;
    if (static_cast<uint64_t>(got) < s.sourceLeft && got < kSourceBufferSize)
        s.sourceLeft = static_cast<uint64_t>(got);
}

void pushFileSource(TakeSource& s, uint64_t size) {
    notePush();
    s.sourceLeft = size;
    s.bufferLeft = 0;
    s.afterCarriageReturn = false;
    ++depth;
    if (sessionFlags.takeEcho) conPrint("\r\n");
    if (s.sourceLeft > 0) loadBuffer(s);
}

/// Opens `path` by handle into the next free entry (not pushed yet); its size, or -1
/// when it cannot be opened or sized.
int64_t openHandleFile(const std::string& path) {
    TakeSource& s = takeStack[depth];
    int h = handleOpenRead(path);
    if (h < 0) return -1;
    int64_t size = handleSeek(h, 0, SeekFrom::kEnd);
    if (size < 0 || handleSeek(h, 0, SeekFrom::kStart) != 0) {
        handleClose(h);
        return -1;
    }
    s.sourceKind = kHandleSource;
    s.handle = h;
    return size;
}

/// Opens `path` by handle and pushes it into the next free entry; false when it
/// cannot be opened or sized.
bool pushHandleFile(const std::string& path) {
    const int64_t size = openHandleFile(path);
    if (size < 0) return false;
    pushFileSource(takeStack[depth], static_cast<uint64_t>(size));
    return true;
}

/// Opens the file named by the next free entry's FCB (not pushed yet); false when the
/// open fails.
bool openFcbFile() {
    TakeSource& s = takeStack[depth];
    s.fcb.currentBlock = 0;
    s.fcb.currentRecord = 0;
    if (!fcbOpen(s.fcb)) return false;
    s.fcb.currentBlock = 0;
    s.fcb.currentRecord = 0;
    s.sourceKind = s.fcb.drive;
    if (s.sourceKind == kTextSource || s.sourceKind == kHandleSource) s.sourceKind = 0;
    return true;
}

/// Opens the file named by the next free entry's FCB and pushes it; false when the
/// open fails (nothing is pushed then).
bool pushFcbFile() {
    if (!openFcbFile()) return false;
    pushFileSource(takeStack[depth], takeStack[depth].fcb.fileSize);
    return true;
}

// The start-up file found was not run: one line says which and why.
void reportSkippedInitFile(const std::string& where, const char* reason) {
    conPrint("\r\n?Start-up file ");
    conPrint(where);
    conPrint(" not run: ");
    conPrint(reason);
}

// A start-up file runs only when it is the user's own and no one else may change it:
// a file another user could write (or a partner could plant) would run as this user.
bool trustedInitFile(const TakeSource& s, const std::string& where) {
    const char* reason =
        s.sourceKind == kHandleSource ? handleDistrustReason(s.handle) : fcbDistrustReason(s.fcb);
    if (!reason) return true;
    reportSkippedInitFile(where, reason);
    return false;
}

/// One character of the top source before the comment and echo rules: Ctrl-Z and the
/// end of the data end the source (popping it) with a carriage return, `ended` set.
int sourceChar(bool& ended) {
    for (;;) {
        TakeSource& s = takeStack[depth - 1];
        if (s.sourceLeft == 0) {
            closeSource(s);
            --depth;
            ended = true;
            return '\r';
        }
        if (s.bufferLeft == 0) {
            loadBuffer(s);
            continue;  // sourceLeft may have shrunk to what the load brought
        }
        int c = *s.nextChar++;
        --s.bufferLeft;
        --s.sourceLeft;
        if (c == ascii::kCtrlZ) {
            s.sourceLeft = 0;
            continue;
        }
        if (c == '\n') {
            bool secondHalf = s.afterCarriageReturn;
            s.afterCarriageReturn = false;
            if (secondHalf) continue;
            return '\r';  // a line feed alone ends the line (text from a Linux system)
        }
        s.afterCarriageReturn = c == '\r';
        return c;
    }
}

/// Splits PATH at the host's separator.
template <class Visit>
bool forEachPathEntry(Visit visit) {
    const char* p = pathValue;
    while (*p) {
        const char* end = std::strchr(p, ':');
        if (!end) end = p + std::strlen(p);
        std::string entry(p, end);
        // An empty entry would stand for the current directory, already tried first.
        if (!entry.empty() && visit(entry)) return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

/// The file `name` in directory `dir` (empty: the current directory), trying other
/// cases of its letters with `anyCase`; empty when there is none.
std::string fileIn(const std::string& dir, const std::string& name, bool anyCase) {
    std::string prefix = dir.empty() ? std::string() : (dir.back() == '/' ? dir : dir + "/");
    if (fileExists(prefix + name)) return prefix + name;
    if (!anyCase) return {};
    std::string found = findNameAnyCase(dir.empty() ? "." : dir, name);
    return found.empty() ? std::string() : prefix + found;
}

/// Trims the blanks around a typed file name: a host file name rarely begins or ends
/// with one, and "take  x.cmd " should find x.cmd.
std::string trimmed(const char* text, int length) {
    int b = 0;
    while (b < length && text[b] == ' ') ++b;
    while (length > b && text[length - 1] == ' ') --length;
    return std::string(text + b, text + length);
}

bool takeByHandle() {
    TakeSource& s = takeStack[depth];
    int length = 0;
    if (!parseText(reinterpret_cast<char*>(s.sourceBuffer),
                   " File specification with optional path name ", length))
        return false;
    std::string name = trimmed(reinterpret_cast<const char*>(s.sourceBuffer), length);
    if (name.empty()) {
        conPrint(kTakeNotFound);
        return false;
    }
    if (!chainedPushAllowed()) return false;
    std::string path = findOnPath(name);
    if (path.empty() || !pushHandleFile(path)) {
        conPrint(kTakeNotFound);
        return false;
    }
    return true;
}

bool takeByFcb() {
    TakeSource& s = takeStack[depth];
    s.fcb = Fcb{};
    if (!parseFileSpec(s.fcb, " Command file specification ", false, false)) return false;
    // Whatever follows the file specification on the line is ignored.
    if (!chainedPushAllowed()) return false;
    if (!pushFcbFile()) {
        conPrint(kTakeNotFound);
        return false;
    }
    return true;
}

}  // namespace

int takeDepth() {
    if (depth == 0) chainedPushes = 0;  // the keyboard is read next
    return depth;
}

bool takeStackFull() { return depth >= kMaxTakeDepth; }

bool chainedPushAllowed() {
    if (lastWasSourceEnd && chainedPushes >= kMaxChainedPushes) {
        conPrint(kEndlessSourceMessage);
        return false;
    }
    return true;
}

void pushTextSource(const char* text, int length, bool copy) {
    if (depth >= kMaxTakeDepth || length < 0) return;
    TakeSource& s = takeStack[depth];
    s.sourceKind = kTextSource;
    s.handle = -1;
    if (copy) {
        if (length > kSourceBufferSize) length = kSourceBufferSize;
        std::memcpy(s.sourceBuffer, text, static_cast<size_t>(length));
        s.nextChar = s.sourceBuffer;
    } else {
        s.nextChar = reinterpret_cast<const uint8_t*>(text);
    }
    s.bufferLeft = length;
    s.sourceLeft = static_cast<uint64_t>(length);
    s.afterCarriageReturn = false;
    notePush();
    ++depth;
}

int readTakeChar() {
    // The program has been asked to end (SIGTERM, SIGHUP): no further command of a
    // source may run. The end comes as for a keyboard that has gone.
    if (hostTerminalTerminateRequested()) throw KeyboardClosedError{};
    bool comment = false;
    for (;;) {
        if (depth == 0) return '\r';
        bool ended = false;
        int c = sourceChar(ended);
        lastWasSourceEnd = ended;
        if (ended) return '\r';  // ends any unfinished line (and comment); not echoed
        if (c == ';') {
            comment = true;  // the ';' itself is not echoed
            continue;
        }
        if (sessionFlags.takeEcho) conOut(static_cast<char>(c));
        if (comment && c != '\r') continue;
        return c;
    }
}

std::string findOnPath(const std::string& typed, bool anyCase) {
    std::string name = hostPath(typed);
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return fileExists(name) ? name : std::string();
    std::string found = fileIn("", name, anyCase);
    if (!found.empty()) return found;
    if (pathValue[0] == 0) {
        // No PATH: the current directory of the default drive.
        return fileIn(driveDirectory(defaultDrive), name, anyCase);
    }
    forEachPathEntry([&](const std::string& entry) {
        found = fileIn(slashes(entry), name, anyCase);
        return !found.empty();
    });
    return found;
}

void pushInitFile() {
    if (depth >= kMaxTakeDepth) return;
    TakeSource& s = takeStack[depth];
    std::string where;
    int64_t size = -1;
    if (dosMajorVersion == 0) {
        s.fcb = Fcb{};
        fcbParseName(kInitFileName, s.fcb);
        s.fcb.drive = 0;
        if (openFcbFile()) {
            where = fcbNameText(s.fcb);
            size = s.fcb.fileSize;
        }
    } else {
        where = findOnPath(kInitFileName, true);
    }
    // Where none is found there, the user's own, in the configuration directory.
    if (where.empty() && userConfigDirectory[0] != 0)
        where = fileIn(userConfigDirectory, kInitFileName, true);
    if (where.empty()) return;
    if (size < 0 && (size = openHandleFile(where)) < 0) return;
    if (!trustedInitFile(s, where)) {
        closeSource(s);
        return;
    }
    pushFileSource(s, static_cast<uint64_t>(size));
}

CommandOutcome takeCommand() {
    if (depth >= kMaxTakeDepth) {
        conPrint(kTakeTooDeep);
        return commandOutcome(false);
    }
    return commandOutcome(dosMajorVersion == 0 ? takeByFcb() : takeByHandle());
}

void resetCommandSources() {
    while (depth > 0) closeSource(takeStack[--depth]);
    lastWasSourceEnd = false;
    chainedPushes = 0;
}
