#include "host/fcb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/drives.h"
#include "host/handle_file.h"
#include "host/printer.h"
#include "host/retry.h"

namespace {

constexpr int kNameLength = 11;  // 8 of name, 3 of extension
constexpr uint32_t kRecordsPerBlock = 128;

// One file opened through an FCB. The FCB holds the descriptor and the id of its
// opening; an FCB copied while open (and kept after the close) no longer matches
// and cannot touch a descriptor that has since been given to something else.
struct OpenFile {
    uint32_t id = 0;  // 0: slot free
    int fd = -1;
    bool printer = false;
    bool written = false;
    uint64_t nextRecord = 0;  // the position, also beyond what the FCB's fields can hold
    // The printer gets exactly fileSize bytes: the last record written is held back
    // until the next write or the close, by which time a trim has happened.
    bool held = false;
    uint64_t emitted = 0;
    uint8_t heldRecord[kRecordSize] = {};
    // The time of last change the file gets when it is closed (after its last write
    // and its trim, which would otherwise change it again).
    bool timeToSet = false;
    time_t modified = 0;
    int lateError = 0;  // a gathered write that failed where it could not be reported
    // The file holds its name (fcbHoldName): the directory entry it was opened as.
    bool holdsName = false;
    dev_t device = 0;
    ino_t inode = 0;
};
OpenFile openFiles[32];
uint32_t lastId = 0;

int failError = 0;
int failAfter = 0;

// Sequential records of one disk file gathered into one write: a received file goes to
// the disk in writes of 64 records instead of one system call a record. The buffer
// belongs to one open file at a time (its id), from fcbGatherWrites to its close.
constexpr size_t kGatherRecords = 64;
struct Gather {
    uint32_t owner = 0;
    uint64_t start = 0;  // the file position of the first record held
    size_t records = 0;
    uint8_t data[kGatherRecords * kRecordSize];
};
Gather gather;

// Sequential records of one disk file read ahead: a file sent comes from the disk in
// reads of 64 records instead of one system call a record. The buffer belongs to one
// open file at a time (its id), from fcbReadAhead to its close; a write to the file
// forgets what it holds.
constexpr size_t kReadAheadRecords = 64;
struct ReadAhead {
    uint32_t owner = 0;
    uint64_t start = 0;  // the record number of the first byte held
    size_t bytes = 0;    // bytes held from the start of that record on
    uint8_t data[kReadAheadRecords * kRecordSize];
};
ReadAhead readAhead;

// Why the last create, write or close failed: a host error number, or a text of our own.
int failureError = 0;
const char* failureText = "";

// Record why an operation fails; both return false, so that a refusal is one statement.
bool refuse(const char* text) {
    failureError = 0;
    failureText = text;
    return false;
}
bool refuseWith(int error) {
    failureError = error;
    return false;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool nameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && !std::strchr("\"*+,./:;<=>?[\\]|", c);
}

// The 11 name and extension characters of the FCB, upper case.
void fcbKey(const Fcb& fcb, char key[kNameLength]) {
    for (int i = 0; i < 8; ++i) key[i] = upper(fcb.name[i]);
    for (int i = 0; i < 3; ++i) key[8 + i] = upper(fcb.ext[i]);
}

bool printerKey(const char key[kNameLength]) {
    return std::memcmp(key, "PRN        ", kNameLength) == 0;
}

// The 11-character form of a host name that fits 8.3; false when it does not fit.
bool hostKey(const char* host, char key[kNameLength]) {
    std::memset(key, ' ', kNameLength);
    int i = 0;
    int n = 0;
    for (; host[i] && host[i] != '.'; ++i, ++n) {
        if (n == 8 || !nameChar(host[i])) return false;
        key[n] = upper(host[i]);
    }
    if (n == 0) return false;
    if (host[i] == '.') {
        ++i;
        int e = 0;
        for (; host[i]; ++i, ++e) {
            if (e == 3 || !nameChar(host[i])) return false;
            key[8 + e] = upper(host[i]);
        }
        if (e == 0) return false;
    }
    // The printer's name is the device, never a disk file.
    return !printerKey(key);
}

// A name that can be opened or created: no wildcards, a name part, each field its
// characters followed only by blanks.
bool plainKey(const char key[kNameLength]) {
    auto field = [&](int from, int n, bool mustHave) {
        int i = 0;
        while (i < n && key[from + i] != ' ') {
            if (!nameChar(key[from + i])) return false;
            ++i;
        }
        if (mustHave && i == 0) return false;
        for (; i < n; ++i)
            if (key[from + i] != ' ') return false;
        return true;
    };
    return field(0, 8, true) && field(8, 3, false);
}

bool matches(const char pattern[kNameLength], const char key[kNameLength]) {
    for (int i = 0; i < kNameLength; ++i)
        if (pattern[i] != '?' && pattern[i] != key[i]) return false;
    return true;
}

// "NAME.EXT" or "NAME" from an 11-character key.
std::string keyText(const char key[kNameLength]) {
    std::string s;
    for (int i = 0; i < 8 && key[i] != ' '; ++i) s += key[i];
    if (key[8] != ' ') {
        s += '.';
        for (int i = 8; i < kNameLength && key[i] != ' '; ++i) s += key[i];
    }
    return s;
}

// Calls visit(hostName, key) for every entry of `dir` whose name fits 8.3;
// visit returns false to stop.
template <typename Visit>
void scanDirectory(const std::string& dir, Visit visit) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        char key[kNameLength];
        if (!hostKey(e->d_name, key)) continue;
        if (!visit(e->d_name, key)) break;
    }
    closedir(d);
}

bool isRegularFile(const std::string& dir, const char* host) {
    struct stat st;
    std::string path = dir + "/" + host;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host name of the regular file whose 8.3 name is `key`: the upper-case spelling
// when it exists, else the first in byte order. Empty when there is none.
std::string findHostFile(const std::string& dir, const char key[kNameLength]) {
    std::string exact = keyText(key);
    std::string best;
    scanDirectory(dir, [&](const char* host, const char* k) {
        if (std::memcmp(k, key, kNameLength) != 0 || !isRegularFile(dir, host)) return true;
        if (exact == host) {
            best = host;
            return false;
        }
        if (best.empty() || std::strcmp(host, best.c_str()) < 0) best = host;
        return true;
    });
    return best;
}

// Whether an FCB confined to its drive sees the host file `host` of `dir`.
bool visibleTo(const Fcb& fcb, int drive, const std::string& dir, const char* host) {
    return !fcb.confined || !realPathInsideDrive(drive, dir + "/" + host).empty();
}

// The next match of `pattern` after `after` (nullptr: the first) in the order of the
// 11 characters that `fcb` may see on `drive`; false when there is none.
bool findMatch(const Fcb& fcb, int drive, const std::string& dir, const char pattern[kNameLength],
               const char* after, char found[kNameLength]) {
    bool any = false;
    scanDirectory(dir, [&](const char* host, const char* key) {
        if (!matches(pattern, key)) return true;
        if (after && std::memcmp(key, after, kNameLength) <= 0) return true;
        if (any && std::memcmp(key, found, kNameLength) >= 0) return true;
        if (!isRegularFile(dir, host) || !visibleTo(fcb, drive, dir, host)) return true;
        std::memcpy(found, key, kNameLength);
        any = true;
        return true;
    });
    return any;
}

// ---- Long names ----

bool longNamed(const Fcb& fcb) { return fcb.longPath[0] != 0; }

// The directory and the name part of a long-named FCB's file (or pattern) on `drive`
// (0 = the FCB's own); false when the path ends in no name or the drive is none.
bool longTarget(const Fcb& fcb, int drive, std::string* dir, std::string* name) {
    const std::string_view path = fcb.longPath;
    const std::string_view part = longNamePart(path);
    if (part.empty() || part == "." || part == "..") return false;
    std::string base;
    if (path[0] != '/') {
        base = driveDirectory(drive != 0 ? drive : fcb.drive);
        if (base.empty()) return false;
        base += '/';
    }
    *dir = base + std::string(longDirectoryPart(path));
    while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
    *name = part;
    return true;
}

// The hidden files of replacements being written are no files of the drive.
bool stagedHostName(const char* host) { return std::strncmp(host, ".drovik-", 8) == 0; }

// The next name after `after` ("" for the first) in byte order that matches the long
// pattern `pattern` in `dir` and that `fcb` may see on `drive`; false when none does.
bool findLongMatch(const Fcb& fcb, int drive, const std::string& dir, const std::string& pattern,
                   const std::string& after, std::string* found) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        const std::string host = e->d_name;
        if (host == "." || host == ".." || stagedHostName(e->d_name)) continue;
        if (!after.empty() && host <= after) continue;
        if (any && host >= *found) continue;
        if (!longNameMatches(pattern.c_str(), e->d_name) || !isRegularFile(dir, e->d_name) ||
            !visibleTo(fcb, drive, dir, e->d_name))
            continue;
        *found = host;
        any = true;
    }
    closedir(d);
    return any;
}

// The 12 bytes a search reports for the long name `host`: the drive and the 8.3 form
// of the name (as fcbParseName makes it); the name itself is in searchLastLong.
void reportLongMatch(Fcb& fcb, const std::string& host, uint8_t* result) {
    std::snprintf(fcb.searchLastLong, sizeof fcb.searchLastLong, "%s", host.c_str());
    Fcb shown;
    fcbParseName(host.c_str(), shown);
    result[0] = fcb.searchDrive;
    std::memcpy(result + 1, shown.name, 8);
    std::memcpy(result + 9, shown.ext, 3);
}

bool longSearch(Fcb& fcb, const std::string& after, uint8_t* result) {
    std::string dir;
    std::string pattern;
    std::string found;
    if (!longTarget(fcb, fcb.searchDrive, &dir, &pattern) ||
        !findLongMatch(fcb, fcb.searchDrive, dir, pattern, after, &found)) {
        fcb.searchIndex = 0;
        return false;
    }
    ++fcb.searchIndex;
    reportLongMatch(fcb, found, result);
    return true;
}

OpenFile* slotOf(const Fcb& fcb) {
    if (fcb.fd < 0 || fcb.openId == 0) return nullptr;
    for (OpenFile& f : openFiles)
        if (f.id == fcb.openId && f.fd == fcb.fd) return &f;
    return nullptr;
}

OpenFile* newSlot(Fcb& fcb, int fd, bool printer) {
    for (OpenFile& f : openFiles) {
        if (f.id != 0) continue;
        f = OpenFile{};
        if (++lastId == 0) ++lastId;
        f.id = lastId;
        f.fd = fd;
        f.printer = printer;
        fcb.fd = fd;
        fcb.openId = f.id;
        fcb.isDevice = printer;
        return &f;
    }
    return nullptr;
}

// The record a sequential operation works on. The FCB's block and record fields say
// where it is; as long as they show the position this layer left there, the full
// position is used, so files beyond what the 16-bit block number reaches stay whole.
uint64_t recordPosition(const Fcb& fcb, const OpenFile& f) {
    uint64_t fields = uint64_t{fcb.currentBlock} * kRecordsPerBlock + (fcb.currentRecord & 0x7F);
    uint64_t wrap = uint64_t{65536} * kRecordsPerBlock;
    if (f.nextRecord % wrap == fields) return f.nextRecord;
    return fields;
}

void advance(Fcb& fcb, OpenFile& f, uint64_t position) {
    f.nextRecord = position + 1;
    fcb.currentBlock = static_cast<uint16_t>(f.nextRecord / kRecordsPerBlock);
    fcb.currentRecord = static_cast<uint8_t>(f.nextRecord % kRecordsPerBlock);
}

void packDateTime(time_t when, Fcb& fcb) {
    tm t{};
    localtime_r(&when, &t);
    if (t.tm_year < 80) {
        fcb.date = (1 << 5) | 1;  // 1 January 1980, the earliest a packed date holds
        fcb.time = 0;
        return;
    }
    fcb.date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    fcb.time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

int writeAll(int fd, const uint8_t* data, size_t size, off_t offset, size_t* written) {
    while (size > 0) {
        ssize_t n = retryEintr([&] { return pwrite(fd, data, size, offset); });
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
        *written += static_cast<size_t>(n);
    }
    return 0;
}

// Writes `records` whole records at record `position`; a host error number, or 0.
// `*good` is the number of records that reached the file whole. The test seam lets
// its good records through, then fails.
int writeRecords(int fd, const uint8_t* data, size_t records, uint64_t position, size_t* good) {
    size_t allowed = records;
    if (failError != 0) allowed = std::min(records, static_cast<size_t>(std::max(failAfter, 0)));
    size_t written = 0;
    int error = writeAll(fd, data, allowed * kRecordSize,
                         static_cast<off_t>(position * kRecordSize), &written);
    if (failError != 0) failAfter -= static_cast<int>(allowed);
    if (error == 0 && allowed < records) error = failError;
    *good = written / kRecordSize;
    return error;
}

// Writes the records gathered for the open file `f`; a host error number, or 0. After
// a failure the file's size covers only the records that reached it, as when each
// record was written on its own.
int flushGather(Fcb& fcb, const OpenFile& f) {
    if (gather.owner != f.id || gather.records == 0) return 0;
    size_t good = 0;
    const int error = writeRecords(f.fd, gather.data, gather.records, gather.start, &good);
    if (error != 0) {
        const uint64_t end = (gather.start + good) * kRecordSize;
        if (end < fcb.fileSize) fcb.fileSize = static_cast<uint32_t>(end);
    }
    gather.records = 0;
    return error;
}

FcbWriteResult writeResult(int error) {
    if (error == 0) return kWriteOk;
    return error == ENOSPC ? kWriteDiskFull : kWriteError;
}

}  // namespace

bool fcbSetLongName(Fcb& fcb, std::string_view path) {
    if (path.empty() || path.size() >= sizeof fcb.longPath ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(fcb.longPath, path.data(), path.size());
    fcb.longPath[path.size()] = 0;
    return true;
}

bool fcbHasLongName(const Fcb& fcb) { return longNamed(fcb); }

void fcbTakeMatch(Fcb& fcb, const uint8_t* result) {
    std::memcpy(fcb.name, result + 1, 8);
    std::memcpy(fcb.ext, result + 9, 3);
    if (!longNamed(fcb)) return;
    const std::string path =
        std::string(longDirectoryPart(fcb.longPath)) + std::string(fcb.searchLastLong);
    // A path too long to hold names no file, never the 8.3 form of the name found.
    if (!fcbSetLongName(fcb, path)) fcbSetLongName(fcb, "/");
}

bool fcbIsPrinter(const Fcb& fcb) {
    if (longNamed(fcb)) return false;
    char key[kNameLength];
    fcbKey(fcb, key);
    return fcb.drive == 0 && printerKey(key);
}

std::string fcbNameText(const Fcb& fcb) {
    if (longNamed(fcb)) return fcb.longPath;
    char key[kNameLength];
    fcbKey(fcb, key);
    return keyText(key);
}

bool fcbNameExists(const Fcb& fcb) {
    if (longNamed(fcb)) {
        std::string dir;
        std::string name;
        struct stat st;
        return longTarget(fcb, 0, &dir, &name) && lstat((dir + "/" + name).c_str(), &st) == 0;
    }
    char key[kNameLength];
    fcbKey(fcb, key);
    if (!plainKey(key)) return false;
    std::string dir = driveDirectory(fcb.drive);
    if (dir.empty()) return false;
    bool found = false;
    scanDirectory(dir, [&](const char*, const char* k) {
        found = std::memcmp(k, key, kNameLength) == 0;
        return !found;
    });
    return found;
}

void fcbHoldName(const Fcb& fcb) {
    OpenFile* f = slotOf(fcb);
    struct stat st;
    if (!f || f->printer || fstat(f->fd, &st) != 0) return;
    f->holdsName = true;
    f->device = st.st_dev;
    f->inode = st.st_ino;
}

namespace {

// True when the entry `path` is a file held open under fcbHoldName.
bool entryHeld(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    for (const OpenFile& f : openFiles)
        if (f.id != 0 && f.holdsName && f.device == st.st_dev && f.inode == st.st_ino) return true;
    return false;
}

}  // namespace

bool fcbNameHeld(const Fcb& fcb) {
    if (longNamed(fcb)) {
        std::string dir;
        std::string name;
        return longTarget(fcb, 0, &dir, &name) && entryHeld(dir + "/" + name);
    }
    char key[kNameLength];
    fcbKey(fcb, key);
    std::string dir = driveDirectory(fcb.drive);
    if (dir.empty() || !plainKey(key)) return false;
    bool held = false;
    scanDirectory(dir, [&](const char* host, const char* k) {
        held = std::memcmp(k, key, kNameLength) == 0 && entryHeld(dir + "/" + host);
        return !held;
    });
    return held;
}

const char* fcbDistrustReason(const Fcb& fcb) {
    const OpenFile* f = slotOf(fcb);
    if (!f || f->printer) return "it is not a file";
    return handleDistrustReason(f->fd);
}

namespace {

// The host path of the regular file the FCB names; empty when there is none.
std::string fileToOpen(const Fcb& fcb) {
    std::string dir;
    std::string host;
    if (longNamed(fcb)) {
        if (!longTarget(fcb, 0, &dir, &host) || !isRegularFile(dir, host.c_str())) return {};
        return dir + "/" + host;
    }
    char key[kNameLength];
    fcbKey(fcb, key);
    if (!plainKey(key) || fcbIsPrinter(fcb)) return {};
    dir = driveDirectory(fcb.drive);
    if (dir.empty()) return {};
    host = findHostFile(dir, key);
    return host.empty() ? std::string() : dir + "/" + host;
}

}  // namespace

bool fcbOpen(Fcb& fcb) {
    std::string path = fileToOpen(fcb);
    if (path.empty()) return false;
    int noFollow = 0;
    if (fcb.confined) {
        // The file opened is the one whose real path was judged, not a link put there since.
        path = realPathInsideDrive(fcb.drive, path);
        if (path.empty()) return false;
        noFollow = O_NOFOLLOW;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | noFollow);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | noFollow);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t{UINT32_MAX}) {
        close(fd);
        return false;
    }
    OpenFile* f = newSlot(fcb, fd, false);
    if (!f) {
        close(fd);
        fcb.fd = -1;
        return false;
    }
    fcb.fileSize = static_cast<uint32_t>(st.st_size);
    fcb.currentBlock = 0;
    fcb.recordSize = kRecordSize;
    packDateTime(st.st_mtime, fcb);
    f->nextRecord = fcb.currentRecord & 0x7F;
    return true;
}

namespace {

constexpr char kNameInTheWay[] = "a directory or device has that name";

// A disk file to be made: its directory, the host name of the regular file of its
// name already there (empty when there is none) and the name a new one gets.
struct FileToMake {
    std::string dir;
    std::string existing;
    std::string fresh;
};

// The file to be made for the FCB's name; false (after refusing) when the name or the
// drive is not one.
bool fileToMake(const Fcb& fcb, FileToMake* file) {
    if (longNamed(fcb)) {
        if (!longTarget(fcb, 0, &file->dir, &file->fresh)) return refuse("not a valid file name");
        if (isRegularFile(file->dir, file->fresh.c_str())) file->existing = file->fresh;
        return true;
    }
    char key[kNameLength];
    fcbKey(fcb, key);
    if (!plainKey(key) || printerKey(key)) return refuse("not a valid file name");
    file->dir = driveDirectory(fcb.drive);
    if (file->dir.empty()) return refuse("no such drive");
    file->existing = findHostFile(file->dir, key);
    file->fresh = keyText(key);
    return true;
}

// The directory the FCB's file is in; empty when there is none.
std::string directoryOf(const Fcb& fcb) {
    FileToMake file;
    if (longNamed(fcb)) return longTarget(fcb, 0, &file.dir, &file.fresh) ? file.dir : "";
    return driveDirectory(fcb.drive);
}

// Opens `path` for writing with `flags`; the descriptor, or -1 after refusing. What
// is opened must be a regular file.
int openForWriting(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            refuse(kNameInTheWay);
        else
            refuseWith(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        refuse(kNameInTheWay);
        return -1;
    }
    return fd;
}

// A new hidden file in `dir` for a replacement: its descriptor and host name, or -1.
int createStagedFile(const std::string& dir, char name[32]) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, 32, ".drovik-%ld-%u", static_cast<long>(getpid()), ++counter);
        int fd = open((dir + "/" + name).c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            refuseWith(errno);
            return -1;
        }
    }
    refuseWith(EEXIST);
    return -1;
}

// Gives the FCB its open file `fd` (the printer's marker when `printer`), empty.
bool takeNewFile(Fcb& fcb, int fd, bool printer) {
    OpenFile* f = newSlot(fcb, fd, printer);
    if (!f) {
        if (!printer) close(fd);
        fcb.fd = -1;
        return refuse("too many open files");
    }
    fcb.fileSize = 0;
    fcb.currentBlock = 0;
    fcb.currentRecord = 0;
    fcb.recordSize = kRecordSize;
    packDateTime(::time(nullptr), fcb);
    return true;
}

// The host path of the staged file of `fcb`; empty when none is staged.
std::string stagedPath(const Fcb& fcb) {
    if (fcb.stagedName[0] == 0) return {};
    std::string dir = directoryOf(fcb);
    return dir.empty() ? std::string() : dir + "/" + fcb.stagedName;
}

// Renames `from` to `to` where nothing stands at `to`; a host error number, or 0.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second link, then the first one goes.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
}

}  // namespace

bool fcbCreate(Fcb& fcb) {
    fcb.stagedName[0] = 0;
    if (fcbIsPrinter(fcb)) {
        if (int error = printerOpen(); error != 0) return refuseWith(error);
        return takeNewFile(fcb, INT_MAX, true);  // the printer module owns the descriptor
    }
    FileToMake file;
    if (!fileToMake(fcb, &file)) return false;
    // An existing file of this name, in whatever case, is the one emptied. A new name
    // is made only where nothing stands: a directory, a pipe, a device or a link to
    // nothing of that name is refused, never written through.
    std::string host = file.existing;
    int flags = O_TRUNC;
    if (host.empty()) {
        host = file.fresh;
        flags |= O_EXCL;
    }
    const int fd = openForWriting(file.dir + "/" + host, flags);
    return fd >= 0 && takeNewFile(fcb, fd, false);
}

bool fcbCreateReplacing(Fcb& fcb) {
    if (fcbIsPrinter(fcb)) return fcbCreate(fcb);
    fcb.stagedName[0] = 0;
    FileToMake file;
    if (!fileToMake(fcb, &file)) return false;
    const std::string& dir = file.dir;
    if (file.existing.empty()) {
        const int fd = openForWriting(dir + "/" + file.fresh, O_EXCL);
        return fd >= 0 && takeNewFile(fcb, fd, false);
    }
    char staged[sizeof fcb.stagedName];
    const int fd = createStagedFile(dir, staged);
    if (fd < 0 || !takeNewFile(fcb, fd, false)) {
        if (fd >= 0) unlink((dir + "/" + staged).c_str());
        return false;
    }
    std::memcpy(fcb.stagedName, staged, sizeof staged);
    return true;
}

bool fcbCommitStaged(Fcb& fcb) {
    const std::string from = stagedPath(fcb);
    if (from.empty()) return fcb.stagedName[0] == 0;
    FileToMake file;
    if (!fileToMake(fcb, &file)) return false;
    const std::string& dir = file.dir;
    const std::string& stored = file.fresh;
    if (rename(from.c_str(), (dir + "/" + stored).c_str()) != 0) return refuseWith(errno);
    fcb.stagedName[0] = 0;
    if (longNamed(fcb)) return true;  // a long name is one spelling only
    char key[kNameLength];
    fcbKey(fcb, key);
    // The old file under another spelling of the name goes now, as a file created
    // under the name would have replaced it; the new one is already in place.
    scanDirectory(dir, [&](const char* host, const char* k) {
        if (std::memcmp(k, key, kNameLength) == 0 && stored != host && isRegularFile(dir, host))
            unlink((dir + "/" + host).c_str());
        return true;
    });
    return true;
}

bool fcbKeepStagedAs(Fcb& fcb, const Fcb& as) {
    const std::string from = stagedPath(fcb);
    if (from.empty()) return refuse("the file is not open");
    FileToMake file;
    if (!fileToMake(as, &file)) return false;
    const std::string to = file.dir + "/" + file.fresh;
    if (int error = renameNoReplace(from, to); error != 0) return refuseWith(error);
    fcb.stagedName[0] = 0;
    return true;
}

void fcbDropStaged(Fcb& fcb) {
    const std::string path = stagedPath(fcb);
    if (!path.empty()) unlink(path.c_str());
    fcb.stagedName[0] = 0;
}

bool fcbModifiedTime(const Fcb& fcb, LocalTime* out) {
    const OpenFile* f = slotOf(fcb);
    struct stat st;
    if (!f || f->printer || fstat(f->fd, &st) != 0) return false;
    tm t{};
    if (!localtime_r(&st.st_mtime, &t)) return false;
    *out = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

bool fcbSetModifiedOnClose(const Fcb& fcb, const LocalTime& when) {
    OpenFile* f = slotOf(fcb);
    if (!f || f->printer) return false;
    if (when.month < 1 || when.month > 12 || when.day < 1 || when.day > 31 || when.hour < 0 ||
        when.hour > 23 || when.minute < 0 || when.minute > 59 || when.second < 0 ||
        when.second > 60 || when.year < 1900)
        return false;
    tm t{};
    t.tm_year = when.year - 1900;
    t.tm_mon = when.month - 1;
    t.tm_mday = when.day;
    t.tm_hour = when.hour;
    t.tm_min = when.minute;
    t.tm_sec = when.second;
    t.tm_isdst = -1;  // whichever of summer or winter time held then
    const time_t seconds = mktime(&t);
    if (seconds == static_cast<time_t>(-1)) return false;
    f->timeToSet = true;
    f->modified = seconds;
    return true;
}

namespace {

// Reads up to `size` bytes of `fd` from `offset` on, as many as the file holds there.
size_t readBytes(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = retryEintr(
            [&] { return pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got)); });
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Record `position` of the read-ahead file into `buffer` (its bytes, 0 at the end of
// the file), from the buffer, which is filled again from there when it lacks it.
size_t takeReadAhead(int fd, uint64_t position, uint8_t* buffer) {
    const uint64_t held = (readAhead.bytes + kRecordSize - 1) / kRecordSize;
    if (position < readAhead.start || position >= readAhead.start + held) {
        readAhead.start = position;
        readAhead.bytes =
            readBytes(fd, readAhead.data, sizeof readAhead.data, position * kRecordSize);
    }
    const size_t at = static_cast<size_t>(position - readAhead.start) * kRecordSize;
    if (at >= readAhead.bytes) return 0;
    const size_t got = std::min<size_t>(kRecordSize, readAhead.bytes - at);
    std::memcpy(buffer, readAhead.data + at, got);
    return got;
}

}  // namespace

bool fcbClose(Fcb& fcb) {
    OpenFile* f = slotOf(fcb);
    if (!f) return false;
    bool ok = true;
    if (f->printer) {
        if (f->held && fcb.fileSize > f->emitted) {
            uint64_t left = fcb.fileSize - f->emitted;
            size_t n = left < kRecordSize ? static_cast<size_t>(left) : kRecordSize;
            if (int error = printerWrite(f->heldRecord, n); error != 0) ok = refuseWith(error);
        }
    } else {
        if (gather.owner == f->id) {
            if (int error = flushGather(fcb, *f); error != 0) ok = refuseWith(error);
            gather.owner = 0;
        }
        if (readAhead.owner == f->id) readAhead.owner = 0;
        if (f->lateError != 0 && ok) ok = refuseWith(f->lateError);
        if (f->written && ftruncate(f->fd, fcb.fileSize) != 0 && ok) ok = refuseWith(errno);
        if (f->timeToSet && ok) {  // a file that lost its last records keeps the local time
            const timespec times[2] = {{0, UTIME_OMIT}, {f->modified, 0}};
            futimens(f->fd, times);  // a file system without times keeps its own
        }
        if (close(f->fd) != 0 && ok) ok = refuseWith(errno);
    }
    *f = OpenFile{};
    fcb.fd = -1;
    fcb.openId = 0;
    fcb.isDevice = false;
    return ok;
}

FcbReadResult fcbReadSequential(Fcb& fcb, uint8_t* buffer) {
    OpenFile* f = slotOf(fcb);
    if (!f || f->printer) return kReadEnd;
    // What was gathered is read back from the file; a failure to write it shows at
    // the close, where the size it leaves is used.
    if (int error = flushGather(fcb, *f); error != 0) f->lateError = error;
    uint64_t position = recordPosition(fcb, *f);
    size_t got = readAhead.owner == f->id
                     ? takeReadAhead(f->fd, position, buffer)
                     : readBytes(f->fd, buffer, kRecordSize, position * kRecordSize);
    if (got == 0) return kReadEnd;
    std::memset(buffer + got, 0, kRecordSize - got);
    advance(fcb, *f, position);
    return got == kRecordSize ? kReadOk : kReadPartial;
}

FcbWriteResult fcbWriteSequential(Fcb& fcb, const uint8_t* buffer) {
    OpenFile* f = slotOf(fcb);
    if (!f) {
        refuse("the file is not open");
        return kWriteError;
    }
    uint64_t position = recordPosition(fcb, *f);
    uint64_t end = (position + 1) * kRecordSize;
    if (readAhead.owner == f->id) readAhead.bytes = 0;  // what it holds may change
    if (end > UINT32_MAX) {                             // beyond what the 32-bit size can record
        refuseWith(EFBIG);
        return kWriteError;
    }
    int error = 0;
    if (f->printer) {
        if (f->held) {
            error = printerWrite(f->heldRecord, kRecordSize);
            if (error == 0)
                f->emitted += kRecordSize;
            else
                f->held = false;  // part of it may be out: never send it again
        }
        if (error == 0) {
            std::memcpy(f->heldRecord, buffer, kRecordSize);
            f->held = true;
        }
    } else if (gather.owner == f->id) {
        // A record that does not follow the ones held sends those first.
        if (gather.records > 0 && gather.start + gather.records != position)
            error = flushGather(fcb, *f);
        if (error == 0) {
            if (gather.records == 0) gather.start = position;
            std::memcpy(gather.data + gather.records * kRecordSize, buffer, kRecordSize);
            ++gather.records;
            f->written = true;  // a failed write may have left part of a record
            if (gather.records == kGatherRecords) error = flushGather(fcb, *f);
        }
    } else {
        size_t good = 0;
        error = writeRecords(f->fd, buffer, 1, position, &good);
    }
    if (error != 0) {
        failureError = error;
        return writeResult(error);
    }
    f->written = true;
    if (end > fcb.fileSize) fcb.fileSize = static_cast<uint32_t>(end);
    advance(fcb, *f, position);
    return kWriteOk;
}

void fcbGatherWrites(const Fcb& fcb) {
    const OpenFile* f = slotOf(fcb);
    if (f && !f->printer && gather.owner == 0) {
        gather.owner = f->id;
        gather.records = 0;
    }
}

void fcbReadAhead(const Fcb& fcb) {
    const OpenFile* f = slotOf(fcb);
    if (f && !f->printer && readAhead.owner == 0) {
        readAhead.owner = f->id;
        readAhead.bytes = 0;
    }
}

bool fcbSeesFile(const std::string& dir, const std::string& hostName) {
    char key[kNameLength];
    if (!hostKey(hostName.c_str(), key)) return false;
    return findHostFile(dir, key) == hostName;
}

bool fcbSeesLongFile(const std::string& dir, const std::string& hostName) {
    return !stagedHostName(hostName.c_str()) && isRegularFile(dir, hostName.c_str());
}

bool fcbDelete(const Fcb& fcb) {
    if (longNamed(fcb)) {
        std::string dir;
        std::string pattern;
        if (!longTarget(fcb, 0, &dir, &pattern)) return false;
        std::string found;
        bool any = false;
        for (std::string after; findLongMatch(fcb, fcb.drive, dir, pattern, after, &found);
             after = found)
            if (unlink((dir + "/" + found).c_str()) == 0) any = true;
        return any;
    }
    if (fcbIsPrinter(fcb)) return false;
    std::string dir = driveDirectory(fcb.drive);
    if (dir.empty()) return false;
    char pattern[kNameLength];
    fcbKey(fcb, pattern);
    bool any = false;
    scanDirectory(dir, [&](const char* host, const char* key) {
        if (!matches(pattern, key) || !isRegularFile(dir, host)) return true;
        if (!visibleTo(fcb, fcb.drive, dir, host)) return true;
        std::string path = dir + "/" + host;
        if (unlink(path.c_str()) == 0) any = true;
        return true;
    });
    return any;
}

bool fcbSearchFirst(Fcb& fcb, uint8_t* result) {
    fcb.searchIndex = 0;
    fcb.searchDrive = static_cast<uint8_t>(fcb.drive != 0 ? fcb.drive : currentDrive());
    if (longNamed(fcb)) return longSearch(fcb, "", result);
    std::string dir = driveDirectory(fcb.searchDrive);
    if (dir.empty()) return false;
    char pattern[kNameLength];
    fcbKey(fcb, pattern);
    char found[kNameLength];
    if (!findMatch(fcb, fcb.searchDrive, dir, pattern, nullptr, found)) return false;
    std::memcpy(fcb.searchLast, found, kNameLength);
    fcb.searchIndex = 1;
    result[0] = fcb.searchDrive;
    std::memcpy(result + 1, found, kNameLength);
    return true;
}

bool fcbSearchNext(Fcb& fcb, uint8_t* result) {
    if (fcb.searchIndex == 0) return false;
    if (longNamed(fcb)) return longSearch(fcb, fcb.searchLastLong, result);
    std::string dir = driveDirectory(fcb.searchDrive);
    if (dir.empty()) return false;
    char pattern[kNameLength];
    fcbKey(fcb, pattern);
    char found[kNameLength];
    if (!findMatch(fcb, fcb.searchDrive, dir, pattern, fcb.searchLast, found)) {
        fcb.searchIndex = 0;
        return false;
    }
    std::memcpy(fcb.searchLast, found, kNameLength);
    ++fcb.searchIndex;
    result[0] = fcb.searchDrive;
    std::memcpy(result + 1, found, kNameLength);
    return true;
}

int fcbParseName(const char* text, Fcb& fcb) {
    fcb.longPath[0] = 0;
    int i = 0;
    while (text[i] == ' ' || text[i] == '\t') ++i;
    char first = upper(text[i]);
    if (first >= 'A' && first <= 'Z' && text[i + 1] == ':') {
        fcb.drive = static_cast<uint8_t>(first - 'A' + 1);
        i += 2;
    }
    auto field = [&](char* out, int size) {
        for (int k = 0; k < size; ++k) out[k] = ' ';
        int n = 0;
        while (text[i] == '?' || text[i] == '*' || nameChar(text[i])) {
            if (text[i] == '*') {
                for (; n < size; ++n) out[n] = '?';
            } else if (n < size) {
                out[n++] = upper(text[i]);
            }
            ++i;
        }
    };
    field(fcb.name, 8);
    if (text[i] == '.') {
        ++i;
        field(fcb.ext, 3);
    } else {
        for (char& c : fcb.ext) c = ' ';
    }
    return i;
}

const char* fcbFailureText() {
    return failureError != 0 ? std::strerror(failureError) : failureText;
}

void fcbTakeEntryName(Fcb& fcb, const uint8_t* entry) {
    std::memcpy(fcb.name, entry + kEntryNameOffset, sizeof fcb.name);
    std::memcpy(fcb.ext, entry + kEntryExtensionOffset, sizeof fcb.ext);
}

bool fcbFailureWasDiskFull() { return failureError == ENOSPC; }

void fcbFailWritesForTest(int error, int goodRecords) {
    failError = error;
    failAfter = goodRecords;
}
