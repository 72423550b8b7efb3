// The server's answers to the partner's file questions: first the question answered
// (a text, or the file TYPE shows), within the drives; then the answer sent as a text
// the partner shows on its screen.
#include "transfer/server_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/directory_names.h"
#include "host/disk_space.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/handle_file.h"
#include "host/long_names.h"
#include "line/serial_port.h"
#include "machine/line_notice.h"
#include "packet/encoding.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "transfer/transfer_common.h"

namespace {

constexpr char kNoSuchDirectory[] = "Drovik-MS: No such directory";
constexpr char kUnableToErase[] = "Drovik-MS: Unable to erase file(s)";
constexpr char kNoSpace[] = "Drovik-MS: Unable to read the free space";
constexpr char kAnswerNotSent[] = "Drovik-MS: Unable to send the answer";

constexpr char kHelpText[] =
    "The server answers, within its drives:\r\n"
    "  REMOTE CWD [directory]       change the server's directory (no directory:\r\n"
    "                               the top of the drive)\r\n"
    "  REMOTE DELETE file           delete files (wildcards * and ?)\r\n"
    "  REMOTE DIRECTORY [files]     list files and directories (wildcards * and ?)\r\n"
    "  REMOTE HELP                  this text\r\n"
    "  REMOTE SPACE [directory]     the free space\r\n"
    "  REMOTE TYPE file             show a file\r\n"
    "  GET file, SEND file          transfer files (wildcards * and ?)\r\n"
    "  FINISH, LOGOUT, BYE          end server mode\r\n"
    "Names are taken from the server's current directory of the drive, from the\r\n"
    "top of the drive after a leading / or \\, and from another drive after its\r\n"
    "letter and a colon (B:).\r\n";

constexpr int kStateLimit = 5;

FileAnswer refused(const char* text) {
    FileAnswer a;
    a.refusal = text;
    return a;
}

// ---- Where a name is taken from ----

/// A typed name taken apart: its drive, the directory it is taken from (the drive's
/// current directory, or its top after a leading slash) and the rest, with '/' for '\'.
struct Place {
    bool valid = false;
    int drive = 0;  ///< 1 = A
    std::string base;
    std::string rest;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

Place placeOf(std::string_view typed) {
    while (!typed.empty() && blank(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && blank(typed.back())) typed.remove_suffix(1);
    Place p;
    // No name holds a NUL: one would end the host's name before its end.
    if (typed.find('\0') != std::string_view::npos) return p;
    std::string text(typed);
    std::replace(text.begin(), text.end(), '\\', '/');
    p.drive = currentDrive();
    if (text.size() >= 2 && text[1] == ':') {
        char letter = text[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        if (letter < 'A' || letter > 'Z' || !driveExists(letter - 'A' + 1)) return p;
        p.drive = letter - 'A' + 1;
        text.erase(0, 2);
    }
    if (!text.empty() && text[0] == '/') {
        p.base = driveRoot(p.drive);
        text.erase(0, text.find_first_not_of('/') == std::string::npos
                          ? text.size()
                          : text.find_first_not_of('/'));
    } else {
        p.base = driveDirectory(p.drive);
    }
    p.rest = std::move(text);
    p.valid = !p.base.empty();
    return p;
}

/// The real path of the directory `sub` of the place's base, when it lies inside the
/// drive; empty otherwise.
std::string directoryAt(const Place& p, const std::string& sub) {
    return realDirectoryInsideDrive(p.drive, sub.empty() ? p.base : p.base + "/" + sub);
}

/// `path` cut at its last '/': the directory part and the last name.
void splitLast(const std::string& path, std::string* dir, std::string* name) {
    const size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A directory of the drive as the partner reads it: the drive letter, then the path
/// from the drive's top ("A:/sub").
std::string shownDirectory(int drive, const std::string& real) {
    const std::string root = driveRoot(drive);
    std::string shown = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
    if (real == root) return shown + "/";
    if (root == "/") return shown + real;
    if (real.compare(0, root.size() + 1, root + "/") == 0) return shown + real.substr(root.size());
    return shown + real;  // the current directory the user gave the drive, outside its top
}

/// A name as a listing shows it: control characters as '?'.
std::string shownName(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return s;
}

std::string counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- The questions ----

/// One line of a listing: the name, the size or <DIR>, the date and time of the last
/// change.
std::string listingLine(const std::string& name, const EntryFacts& f) {
    std::string line = shownName(name);
    if (line.size() < 24) line.append(24 - line.size(), ' ');
    const std::string size = f.directory ? "<DIR>" : std::to_string(f.size);
    line += ' ';
    if (size.size() < 12) line.append(12 - size.size(), ' ');
    line += size;
    char when[32];
    std::snprintf(when, sizeof when, "  %04d-%02d-%02d %02d:%02d\r\n", f.year, f.month, f.day,
                  f.hour, f.minute);
    return line + when;
}

/// True when the entry `name` of the drive's directory `dir` lies inside the drive
/// (a link out of it does not), with its facts in `f`: a regular file or a directory.
bool listable(const Place& p, const std::string& dir, const std::string& name, EntryFacts* f) {
    const std::string path = dir + "/" + name;
    if (!entryFacts(path, f)) return false;
    if (f->directory) return !realDirectoryInsideDrive(p.drive, path).empty();
    return f->regularFile && !realPathInsideDrive(p.drive, path).empty();
}

/// True when `name` matches the pattern `pattern` as the drive's files are matched:
/// letters whatever their case with '*' and '?', or in the long-names mode as the shell
/// matches them.
bool patternMatches(const std::string& pattern, const std::string& name) {
    if (sessionFlags.longNames) return longNameMatches(pattern.c_str(), name.c_str());
    return wildcardMatch(pattern, name);
}

FileAnswer directoryAnswer(std::string_view argument) {
    const Place p = placeOf(argument);
    if (!p.valid) return refused(transfer_text::kIllegalFileName);
    // The name of a directory lists it whole; otherwise the last name is the pattern.
    std::string pattern = "*";
    std::string dir = directoryAt(p, p.rest);
    if (dir.empty()) {
        std::string sub;
        splitLast(p.rest, &sub, &pattern);
        if (pattern.empty()) pattern = "*";
        dir = directoryAt(p, sub);
        if (dir.empty()) return refused(transfer_text::kServerFileNotFound);
    }
    std::vector<std::string> names;
    directoryNames(dir, &names);
    FileAnswer a;
    uint64_t files = 0, directories = 0, bytes = 0;
    for (const std::string& name : names) {
        EntryFacts f;
        if (!patternMatches(pattern, name) || !listable(p, dir, name, &f)) continue;
        a.text += listingLine(name, f);
        if (f.directory) {
            ++directories;
        } else {
            ++files;
            bytes += f.size;
        }
    }
    if (files + directories == 0) return refused(transfer_text::kServerFileNotFound);
    const std::string shown = shownDirectory(p.drive, dir);
    a.header = "DIRECTORY " + shown + (shown.back() == '/' ? "" : "/") + shownName(pattern);
    a.text += counted(files, "file", "files") + ", " + counted(bytes, "byte", "bytes") + ", " +
              counted(directories, "directory", "directories") + "\r\n";
    return a;
}

FileAnswer typeAnswer(std::string_view argument) {
    const Place p = placeOf(argument);
    if (!p.valid || p.rest.empty()) return refused(transfer_text::kIllegalFileName);
    std::string sub, name;
    splitLast(p.rest, &sub, &name);
    if (name.empty()) return refused(transfer_text::kIllegalFileName);
    const std::string dir = directoryAt(p, sub);
    if (dir.empty()) return refused(transfer_text::kServerFileNotFound);
    // As the drive's files are matched: the name as given, else (but for long names,
    // which are matched as they are) one that differs from it only in case.
    std::string host = entryKind(dir + "/" + name) == EntryKind::kNone ? std::string() : name;
    if (host.empty() && !sessionFlags.longNames) host = findNameAnyCase(dir, name);
    if (host.empty()) return refused(transfer_text::kServerFileNotFound);
    EntryFacts f;
    if (!listable(p, dir, host, &f) || !f.regularFile)
        return refused(transfer_text::kServerFileNotFound);
    FileAnswer a;
    a.file = realPathInsideDrive(p.drive, dir + "/" + host);
    if (a.file.empty()) return refused(transfer_text::kServerFileNotFound);
    const std::string shown = shownDirectory(p.drive, dir);
    a.header = "TYPE " + shown + (shown.back() == '/' ? "" : "/") + shownName(host);
    return a;
}

FileAnswer spaceAnswer(std::string_view argument) {
    const Place p = placeOf(argument);
    if (!p.valid) return refused(transfer_text::kIllegalFileName);
    const std::string dir = directoryAt(p, p.rest);
    if (dir.empty()) return refused(kNoSuchDirectory);
    DiskSpace space;
    if (!diskSpace(dir, &space)) return refused(kNoSpace);
    const std::string total = std::to_string(space.totalBytes);
    const std::string available = std::to_string(space.availableBytes);
    const size_t width = std::max(total.size(), available.size());
    FileAnswer a;
    a.header = "SPACE " + shownDirectory(p.drive, dir);
    a.text = std::string(width - total.size(), ' ') + total + " bytes total disk space\r\n" +
             std::string(width - available.size(), ' ') + available +
             " bytes available on disk\r\n";
    return a;
}

FileAnswer cwdAnswer(std::string_view argument) {
    const Place p = placeOf(argument);
    if (!p.valid) return refused(transfer_text::kIllegalFileName);
    // No directory: the top of the drive.
    const std::string dir = p.rest.empty() ? realDirectoryInsideDrive(p.drive, driveRoot(p.drive))
                                           : directoryAt(p, p.rest);
    const std::string letter(1, static_cast<char>('A' + p.drive - 1));
    if (dir.empty() || !changeDirectory(letter + ":" + dir)) return refused(kNoSuchDirectory);
    FileAnswer a;
    a.header = "CWD " + shownDirectory(p.drive, dir);
    a.text = "Current directory of drive " + letter + ": is now " + shownDirectory(p.drive, dir) +
             "\r\n";
    return a;
}

/// The FCB of a name DELETE was given: a name of the drive's current directory, 8.3 at
/// most (a longer one would be cut to the name of another file), wildcards allowed.
bool deleteSpec(const Place& p, Fcb* fcb) {
    const std::string& name = p.rest;
    if (name.empty() || name.find('/') != std::string::npos) return false;
    // The FCB services act on the current directory: a name from the drive's top
    // is one of theirs only while the two are the same.
    if (p.base != driveDirectory(p.drive)) return false;
    const size_t dot = name.find('.');
    const size_t stem = dot == std::string::npos ? name.size() : dot;
    const size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (stem > 8 || ext > 3) return false;
    *fcb = Fcb{};
    fcb->confined = true;
    fcb->drive = static_cast<uint8_t>(p.drive);
    if (fcbParseName(name.c_str(), *fcb) != static_cast<int>(name.size())) return false;
    return fcb->name[0] != ' ';
}

/// `name` as a long pattern that matches only itself: each wildcard character quoted.
std::string quotedLongName(std::string_view name) {
    std::string quoted;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

/// DELETE in the long-names mode: a path of the drive, its name part a pattern as the
/// shell has it. Each file found must lie inside the drive (the FCB is confined), and
/// each goes by its own name, quoted, so that a name holding a wildcard deletes only
/// itself.
FileAnswer deleteLongAnswer(const Place& p) {
    Fcb pattern;
    pattern.confined = true;
    pattern.drive = static_cast<uint8_t>(p.drive);
    const std::string path = p.base + "/" + p.rest;
    if (p.rest.empty() || longNamePart(path).empty() || !fcbSetLongName(pattern, path))
        return refused(transfer_text::kIllegalFileName);
    const std::string dir(longDirectoryPart(path));
    std::vector<std::string> found;
    uint8_t entry[12];
    for (bool more = fcbSearchFirst(pattern, entry); more; more = fcbSearchNext(pattern, entry))
        found.emplace_back(pattern.searchLastLong);
    if (found.empty()) return refused(transfer_text::kServerFileNotFound);
    std::string erased;
    for (const std::string& name : found) {
        Fcb one;
        one.confined = true;
        one.drive = static_cast<uint8_t>(p.drive);
        if (!fcbSetLongName(one, dir + quotedLongName(name)) || !fcbDelete(one)) continue;
        erased += " " + name;
    }
    if (erased.empty()) return refused(kUnableToErase);
    FileAnswer a;
    a.header = "DELETE " + std::string(1, static_cast<char>('A' + p.drive - 1)) + ":" + p.rest;
    a.text = "File(s) erased:" + erased + "\r\n";
    return a;
}

FileAnswer deleteAnswer(std::string_view argument) {
    const Place p = placeOf(argument);
    if (p.valid && sessionFlags.longNames) return deleteLongAnswer(p);
    Fcb pattern;
    if (!p.valid || !deleteSpec(p, &pattern)) return refused(transfer_text::kIllegalFileName);
    // The names first, then each file by its name, so that the answer names what went.
    std::vector<std::string> found;
    uint8_t entry[12];
    for (bool more = fcbSearchFirst(pattern, entry); more; more = fcbSearchNext(pattern, entry)) {
        Fcb one;
        one.confined = true;
        one.drive = entry[0];
        std::memcpy(one.name, entry + 1, sizeof one.name);
        std::memcpy(one.ext, entry + 9, sizeof one.ext);
        found.push_back(fcbNameText(one));
    }
    if (found.empty()) return refused(transfer_text::kServerFileNotFound);
    std::string erased;
    int count = 0;
    for (const std::string& name : found) {
        Fcb one;
        one.confined = true;
        one.drive = static_cast<uint8_t>(p.drive);
        fcbParseName(name.c_str(), one);
        if (!fcbDelete(one)) continue;
        erased += " " + name;
        ++count;
    }
    if (count == 0) return refused(kUnableToErase);
    FileAnswer a;
    a.header = "DELETE " + std::string(1, static_cast<char>('A' + p.drive - 1)) + ":" + p.rest;
    a.text = "File(s) erased:" + erased + "\r\n";
    return a;
}

// ---- The answer sent ----

/// The encoder's refill routine: the next record of the answer into the record buffer.
bool refillFromAnswer(Transfer& t) {
    RecordState& r = t.record;
    AnswerSource& source = t.answer;
    int n = 0;
    if (source.handle >= 0) {
        n = handleRead(source.handle, r.buffer, kRecordSize);
    } else if (source.text) {
        n = static_cast<int>(std::min<size_t>(kRecordSize, source.length - source.at));
        std::memcpy(r.buffer, source.text + source.at, static_cast<size_t>(n));
        source.at += static_cast<size_t>(n);
    }
    if (n <= 0) return false;
    r.pointer = 0;
    r.free = static_cast<int16_t>(n);
    return true;
}

// The data field of the packet being sent, kept for its next attempt (an answer read
// meanwhile takes its place in the packet buffer).
struct HeldData {
    uint8_t data[sizeof PacketBuffer::data];
    uint16_t length = 0;

    void hold(const uint8_t* from, int n) {
        length = static_cast<uint16_t>(n);
        std::memcpy(data, from, length);
    }
};

enum class Sent { kAcknowledged, kStop, kCancelled };

/// Sends the held packet of type `type` (the file header with `sendCheck`, every other
/// with the agreed check) until it is acknowledged; the answers are read with the
/// agreed check. kCancelled: acknowledged, but the partner asked to stop the data.
Sent exchangePacket(Transfer& t, const HeldData& held, uint8_t type, uint8_t sendCheck) {
    PacketBuffer& packet = t.packet;
    t.tries = 0;
    for (;;) {
        if (t.tries >= kStateLimit) {
            sendErrorPacket(t, kAnswerNotSent, t.params.blockCheck);
            return Sent::kStop;
        }
        ++t.tries;
        std::memcpy(packet.data, held.data, held.length);
        packet.dataLength = held.length;
        packet.seq = t.currentSeq;
        if (!sendPacket(t, type, sendCheck)) return Sent::kStop;
        const uint8_t answer = receivePacket(t, t.params.blockCheck);
        if (answer == 0) {
            if (t.interruptKey == 'C' || lineHasGone()) return Sent::kStop;
            countRetry(t);
            continue;
        }
        decodeInPlace(t);
        switch (checkAck(t, answer)) {
            case AckResult::kAccepted: {
                const bool stop = type == 'D' && packet.dataLength == 1 &&
                                  (packet.data[0] == 'X' || packet.data[0] == 'Z');
                return stop ? Sent::kCancelled : Sent::kAcknowledged;
            }
            case AckResult::kRetry:
                continue;
            case AckResult::kOther:
                return Sent::kStop;  // the partner's error, or a packet out of place
        }
    }
}

/// Sends the answer: the file header, the data, the end of file (asking the partner to
/// discard what came when it asked to stop) and the break.
void sendAnswer(Transfer& t, const FileAnswer& a) {
    t.currentSeq = 0;
    t.state = TransferState::kData;
    std::memcpy(t.packet.data, a.header.data(), std::min(a.header.size(), sizeof t.packet.data));
    encodeTextInPlace(t, static_cast<int>(a.header.size()));
    HeldData held;
    held.hold(t.packet.data, t.packet.dataLength);
    // The partner reads its command's answer with the 1-character check, and takes the
    // agreed one from the packets after it on.
    if (exchangePacket(t, held, 'X', kExchangeCheck) != Sent::kAcknowledged) return;
    resetRunState(t);
    t.record.free = 0;  // the first encoding refills
    bool discard = false;
    for (;;) {
        const int length = encodeData(t, refillFromAnswer);
        if (length < 0) break;
        held.hold(t.record.encoded, length);
        const Sent sent = exchangePacket(t, held, 'D', t.params.blockCheck);
        if (sent == Sent::kStop) return;
        if (sent == Sent::kCancelled) {
            discard = true;
            break;
        }
    }
    held.hold(reinterpret_cast<const uint8_t*>("D"), discard ? 1 : 0);
    if (exchangePacket(t, held, 'Z', t.params.blockCheck) != Sent::kAcknowledged) return;
    held.length = 0;
    if (exchangePacket(t, held, 'B', t.params.blockCheck) != Sent::kAcknowledged) return;
    t.state = TransferState::kComplete;
}

// The generic command's argument: the text after the length character, as long as
// that says and the field holds.
std::string_view argumentOf(const uint8_t* data, int length) {
    if (length < 2) return {};
    const int n = std::min(unchar(data[1]), length - 2);
    if (n <= 0) return {};
    return std::string_view(reinterpret_cast<const char*>(data) + 2, static_cast<size_t>(n));
}

}  // namespace

bool isFileQuestion(uint8_t letter) { return std::strchr("DTUCEH", letter) && letter != 0; }

FileAnswer answerFileQuestion(uint8_t letter, std::string_view argument) {
    switch (letter) {
        case 'D':
            return directoryAnswer(argument);
        case 'T':
            return typeAnswer(argument);
        case 'U':
            return spaceAnswer(argument);
        case 'C':
            return cwdAnswer(argument);
        case 'E':
            return deleteAnswer(argument);
        case 'H': {
            FileAnswer a;
            a.header = "HELP";
            a.text = kHelpText;
            return a;
        }
        default:
            return refused(transfer_text::kUnknownGenericCommand);
    }
}

bool serveFileQuestion(Transfer& t, uint8_t agreedCheck) {
    PacketBuffer& packet = t.packet;
    if (packet.dataLength == 0 || !isFileQuestion(packet.data[0])) return false;
    const uint8_t letter = packet.data[0];
    decodeInPlace(t);
    // A field that does not decode (or decodes too long) names nothing that can be acted on.
    const FileAnswer answer =
        packet.dataLength == 0
            ? refused(transfer_text::kIllegalFileName)
            : answerFileQuestion(letter, argumentOf(packet.data, packet.dataLength));
    if (!answer.refusal.empty()) {
        sendErrorPacket(t, answer.refusal.c_str(), kExchangeCheck);
        return true;
    }
    AnswerSource& source = t.answer;
    source = AnswerSource{};
    if (!answer.file.empty()) {
        source.handle = handleOpenRead(answer.file);
        if (source.handle < 0) {
            sendErrorPacket(t, transfer_text::kServerFileNotFound, kExchangeCheck);
            return true;
        }
    } else {
        source.text = answer.text.data();
        source.length = answer.text.size();
    }
    t.params.blockCheck = agreedCheck;
    computeMaxDataLength(t);
    sendAnswer(t, answer);
    if (source.handle >= 0) handleClose(source.handle);
    source = AnswerSource{};
    return true;
}
