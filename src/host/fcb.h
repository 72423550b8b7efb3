// The file-control-block services that stand in for the MS-DOS ones. A drive is a
// host directory (see drives.h); an FCB names a file of that drive's current
// directory by an 8.3 name, matched case-insensitively. Files are read and written
// in 128-byte records; the recorded size is exact.
#pragma once

#include <cstdint>

constexpr int kRecordSize = 128;

struct Fcb {
    uint8_t drive = 0;        ///< 0 = the default drive, 1 = A, 2 = B ...
    char name[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  ///< upper case, blank-filled; '?' matches any
    char ext[3] = {' ', ' ', ' '};
    uint16_t currentBlock = 0;
    uint16_t recordSize = 0;
    uint32_t fileSize = 0;    ///< exact size in bytes; a trim before the close shortens the file
    uint16_t date = 0;        ///< MS-DOS packed date of the last change
    uint16_t time = 0;        ///< MS-DOS packed time of the last change
    uint8_t currentRecord = 0;
    uint32_t randomRecord = 0;
    // Host side: the open descriptor and the position of a directory search.
    int fd = -1;
    bool isDevice = false;    ///< the printer device PRN
    uint32_t searchIndex = 0;
};

/// Result of a sequential read.
enum FcbReadResult { kReadOk = 0, kReadEnd = 1, kReadPartial = 3 };
/// Result of a sequential write.
enum FcbWriteResult { kWriteOk = 0, kWriteDiskFull = 1, kWriteError = 2 };

/// Opens the named file (no wildcards) for reading and writing; fills fileSize, date, time.
bool fcbOpen(Fcb& fcb);
/// Creates (or empties) the named file; the name "PRN" opens the printer destination.
bool fcbCreate(Fcb& fcb);
/// Closes the file; a file written through the FCB gets the length fileSize.
bool fcbClose(Fcb& fcb);
/// Reads the next 128-byte record into `buffer`; a short last record is padded with 0.
FcbReadResult fcbReadSequential(Fcb& fcb, uint8_t* buffer);
/// Writes `buffer` as the next 128-byte record; fileSize grows by 128.
FcbWriteResult fcbWriteSequential(Fcb& fcb, const uint8_t* buffer);
/// Deletes every file matching the FCB ('?' wildcards); false when none matched.
bool fcbDelete(const Fcb& fcb);
/// Finds the first file matching the FCB; writes the drive byte (1 = A) and the 11
/// name and extension characters of the match into `result` (12 bytes).
bool fcbSearchFirst(Fcb& fcb, uint8_t* result);
/// Finds the next match after the one the FCB's search state points at.
bool fcbSearchNext(Fcb& fcb, uint8_t* result);
/// Puts a name such as "B:REPORT.TXT" into the FCB's drive, name and extension; a name
/// without a drive keeps the FCB's drive. Returns the number of characters used.
int fcbParseName(const char* text, Fcb& fcb);
