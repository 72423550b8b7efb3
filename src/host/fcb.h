// The file-control-block services that stand in for the MS-DOS ones. A drive is a
// host directory (see drives.h); an FCB names a file of that drive's current
// directory by an 8.3 name, matched case-insensitively. Files are read and written
// in 128-byte records; the recorded size is exact.
//
// Only regular files whose host names fit 8.3 are seen: a name of 1 to 8 characters,
// optionally a '.' and 1 to 3 more, each a printable ASCII character other than a
// blank and "\"*+,./:;<=>?[\]|". Letters match whatever their case; names the layer
// creates are upper case. When two host files differ only in case, an open takes the
// one in upper case, else the first in byte order; a search reports the name once.
// The name PRN with a blank extension on drive 0 is the printer (host/printer.h).
//
// An FCB may name its file by a long name instead (fcbSetLongName): a host path as
// typed, relative to the drive's current directory or absolute, any length, case kept,
// matched exactly; its name part is a pattern for a search or a delete (see
// host/long_names.h). Such an FCB sees every regular file, never the printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/long_names.h"

constexpr int kRecordSize = 128;

struct Fcb {
    uint8_t drive = 0;  ///< 0 = the default drive, 1 = A, 2 = B ...
    char name[8] = {' ', ' ', ' ', ' ',
                    ' ', ' ', ' ', ' '};  ///< upper case, blank-filled; '?' matches any
    char ext[3] = {' ', ' ', ' '};
    uint16_t currentBlock = 0;
    uint16_t recordSize = 0;
    uint32_t fileSize = 0;  ///< exact size in bytes; a trim before the close shortens the file
    uint16_t date = 0;      ///< MS-DOS packed date of the last change
    uint16_t time = 0;      ///< MS-DOS packed time of the last change
    uint8_t currentRecord = 0;
    uint32_t randomRecord = 0;
    // Host side: the open descriptor and the position of a directory search.
    int fd = -1;  ///< the open file's descriptor (a marker for the printer); -1 while closed
    bool isDevice = false;     ///< the printer device PRN
    uint32_t searchIndex = 0;  ///< matches reported by the search so far; 0 = no search
    uint32_t openId = 0;      ///< which opening fd belongs to; a stale copy of the FCB matches none
    uint8_t searchDrive = 0;  ///< the drive being searched, 1 = A
    char searchLast[11] = {};  ///< the name the search reported last
    /// Opens and searches see only files whose real path lies inside the drive's
    /// directory (or its current directory): a link to a file elsewhere is not there.
    bool confined = false;
    /// The hidden host name a replacement made by fcbCreateReplacing is written under
    /// until it is put in place; "" when the file was created under its own name.
    char stagedName[32] = {};
    /// The long name (path) of the file, or of the search's pattern; "" for an 8.3 name.
    char longPath[kLongPathRoom] = {};
    /// The name part the long search reported last.
    char searchLastLong[kLongNameMax + 1] = {};
};

/// Result of a sequential read.
enum FcbReadResult { kReadOk = 0, kReadEnd = 1, kReadPartial = 3 };
/// Result of a sequential write.
enum FcbWriteResult { kWriteOk = 0, kWriteDiskFull = 1, kWriteError = 2 };

/// Opens the named file (no wildcards) for reading and writing (for reading alone when
/// the host allows no more); fills fileSize, date, time, sets the current block to 0 and
/// the record size to 128. False when there is no such file or the host refuses it, and
/// for a file of 4 GB or more, whose size the FCB cannot hold.
bool fcbOpen(Fcb& fcb);
/// Creates (or empties) the named file; the name "PRN" opens the printer destination.
/// False for a name with wildcards, a blank name part or a drive that does not exist,
/// and when the name stands for something other than a regular file (a directory, a
/// pipe, a device, a link to nothing): nothing is written through such an entry.
bool fcbCreate(Fcb& fcb);
/// Creates the named file for a receive: as fcbCreate, except that an existing
/// regular file of that name is never opened or emptied. The data then goes to a new
/// hidden file beside it (a host name beginning with '.', which no 8.3 name has, so
/// that no open, search or listing of the drive sees it), named in stagedName; the
/// existing file stays as it is until fcbCommitStaged puts the new one in its place.
/// A link of that name is never written through.
bool fcbCreateReplacing(Fcb& fcb);
/// After fcbClose: moves the staged file over the file of the FCB's name in one step
/// (rename, so that at every moment the old file or the new one is there), stored
/// in upper case; the old file under another spelling of the name is deleted then.
/// True when there was nothing staged.
bool fcbCommitStaged(Fcb& fcb);
/// After fcbClose: gives the staged file the 8.3 name of `as` in the same directory,
/// where nothing may stand yet; false (the staged file left as it is) otherwise.
bool fcbKeepStagedAs(Fcb& fcb, const Fcb& as);
/// After fcbClose: deletes the staged file. Nothing happens when none is staged.
void fcbDropStaged(Fcb& fcb);
/// Closes the file; a file written through the FCB gets the length fileSize. The printer
/// receives exactly fileSize bytes: the last record written waits here for its trim.
/// False when the FCB is not open or the last write-back failed.
bool fcbClose(Fcb& fcb);
/// A time of day with its date, in the host's local time, to the second.
struct LocalTime {
    int year;    ///< e.g. 2024
    int month;   ///< 1..12
    int day;     ///< 1..31
    int hour;    ///< 0..23
    int minute;  ///< 0..59
    int second;  ///< 0..59 (60 for a leap second)
};
/// The open file's time of last change; false when it is not open or is the printer.
bool fcbModifiedTime(const Fcb& fcb, LocalTime* out);
/// The time of last change the open file gets when fcbClose closes it; false when it is
/// not open, is the printer, or `when` is no valid time.
bool fcbSetModifiedOnClose(const Fcb& fcb, const LocalTime& when);
/// Reads the next 128-byte record into `buffer`; a short last record is padded with 0.
FcbReadResult fcbReadSequential(Fcb& fcb, uint8_t* buffer);
/// Writes `buffer` as the next 128-byte record; fileSize grows by 128. A full disk gives
/// kWriteDiskFull, every other failure kWriteError.
FcbWriteResult fcbWriteSequential(Fcb& fcb, const uint8_t* buffer);
/// Gathers the open disk file's sequential writes into writes of several records (one
/// file at a time; a file opened while another gathers writes each record at once).
/// A failure then shows at the write that sends them, or at fcbClose, which is false;
/// the file keeps the records that reached it, as its size says.
void fcbGatherWrites(const Fcb& fcb);
/// Reads the open disk file's records ahead, 64 at a time, for fcbReadSequential to
/// take one by one (one file at a time; a file opened while another reads ahead reads
/// each record at once). A write to the file forgets what was read ahead.
void fcbReadAhead(const Fcb& fcb);
/// Deletes every file matching the FCB ('?' wildcards), of a confined FCB only those
/// inside the drive (a link out of it stays); false when none matched.
bool fcbDelete(const Fcb& fcb);
/// Finds the first file matching the FCB; writes the drive byte (1 = A) and the 11
/// name and extension characters of the match into `result` (12 bytes). Matches are
/// reported in the order of their 11 name and extension characters. A long-named FCB
/// matches its name part as a pattern (host/long_names.h) in the directory of its path,
/// reports matches in byte order of their names, the 11 characters of each being its
/// 8.3 form as fcbParseName makes it; fcbTakeMatch gives the name found.
bool fcbSearchFirst(Fcb& fcb, uint8_t* result);
/// Finds the next match after the one the FCB's search state points at.
bool fcbSearchNext(Fcb& fcb, uint8_t* result);
/// Where a search result holds the 8 name and the 3 extension characters.
constexpr int kEntryNameOffset = 1;
constexpr int kEntryExtensionOffset = 9;
/// Puts the name and extension of search result `entry` into `fcb`.
void fcbTakeEntryName(Fcb& fcb, const uint8_t* entry);
/// Puts a name such as "B:REPORT.TXT" into the FCB's drive, name and extension; a name
/// without a drive keeps the FCB's drive. Leading blanks and tabs are skipped; letters
/// become upper case; '*' fills the rest of its field with '?'; characters beyond 8 of
/// name or 3 of extension are passed over. The name ends at the first character that
/// cannot be part of one ('/' among them). Returns the number of characters used.
/// The FCB no longer has a long name.
int fcbParseName(const char* text, Fcb& fcb);

/// Makes the FCB name the file (or pattern) `path` by its long name, on its drive;
/// false, the FCB unchanged, when the path is empty, holds a NUL or is too long.
bool fcbSetLongName(Fcb& fcb, std::string_view path);
/// True when the FCB names its file by a long name.
bool fcbHasLongName(const Fcb& fcb);
/// Makes `fcb`, which a search has just reported `result` for, name the file found:
/// the 8.3 name of the result, or for a long search the path of its pattern with the
/// name part found.
void fcbTakeMatch(Fcb& fcb, const uint8_t* result);

/// True when the FCB names the printer device: drive 0, name PRN, blank extension.
bool fcbIsPrinter(const Fcb& fcb);
/// True when a directory entry of any kind exists whose name is the FCB's 8.3 name
/// (no wildcards), letters matched whatever their case.
bool fcbNameExists(const Fcb& fcb);
/// Marks the open file of `fcb` as holding its name (the session log): until it is
/// closed, fcbNameHeld is true for its directory entry.
void fcbHoldName(const Fcb& fcb);
/// True when an entry of the FCB's 8.3 name (any case) is a file held open under
/// fcbHoldName: a file received must not take its place.
bool fcbNameHeld(const Fcb& fcb);
/// Why the open file of `fcb` may not be run as a command file (see
/// handleDistrustReason); nullptr when it may.
const char* fcbDistrustReason(const Fcb& fcb);
/// True when the FCB services see the host file `hostName` of directory `dir`: a
/// regular file whose name fits 8.3, and of names that differ only in case the one an
/// open takes.
bool fcbSeesFile(const std::string& dir, const std::string& hostName);
/// fcbSeesFile for long names: true when `hostName` in `dir` is a regular file (or a
/// link to one) that a long name opens, whatever its name; the hidden replacements
/// being written are none.
bool fcbSeesLongFile(const std::string& dir, const std::string& hostName);
/// The FCB's name as text: the name up to its first blank, then '.' and the extension
/// when the extension is not blank ("REPORT.TXT", "README"); a long name as it is.
std::string fcbNameText(const Fcb& fcb);

/// Why the last fcbCreate, fcbWriteSequential or fcbClose that failed did so, in a few words:
/// the host's own text ("Permission denied", "No space left on device") or one of
/// "not a valid file name", "no such drive", "a directory or device has that name",
/// "too many open files", "the file is not open".
const char* fcbFailureText();
/// True when the last fcbCreate, fcbWriteSequential or fcbClose that failed did so
/// because the disk was full.
bool fcbFailureWasDiskFull();

/// Test seam: after `goodRecords` more successful record writes to disk files, every
/// write fails with the host error `error` (ENOSPC for a full disk). error 0 ends it.
void fcbFailWritesForTest(int error, int goodRecords);
