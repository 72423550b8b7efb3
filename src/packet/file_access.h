// File access and naming: the files sent (opened, read record by record, the next of a
// wildcard group) and received (legal and unique names, printer and screen
// destinations, records written, the exact size, write errors).
#pragma once

#include <cstdint>
#include <string>

#include "host/fcb.h"

struct Transfer;

/// The error of a receive that cannot store its data (shown, and sent to the partner);
/// the transfers give it up after too many tries at a data packet too.
inline constexpr char kCannotReceive[] = "?Unable to receive data";

/// Opens the file named in t.file.fcb for sequential reading and prepares the counters.
bool openInputFile(Transfer& t);
/// Finds the next file of the wildcard group (search state in t.file.search) and opens
/// it. False when there is none, the group was cancelled (interruptKey 'Z') or the
/// name given had no wildcards; wildcardSpec is then cleared.
bool nextWildcardFile(Transfer& t);
/// The refill routine of the encoder: the next record of the input file into the
/// record buffer. False when the file has no more data.
bool readRecord(Transfer& t);
/// Chooses and creates the destination of an incoming file whose name is in
/// t.packet.data: the screen, the printer, or a disk file under a legal name, made
/// unique under SET WARNING ON. The start-up file's name (MSDROVIK.INI) is always made
/// unique, and the rename shown, in server mode too. A name the open session log holds
/// is refused under SET WARNING OFF ("?Name in use by the session log"). An existing
/// file of the name is replaced only when the new one is whole (closeOutputFile).
/// False after an error message and an E packet; a name that converts to no name
/// part, or a received (not typed) name that is the printer device PRN, is refused.
bool createOutputFile(Transfer& t);
/// The flush routine of the decoder: writes the record buffer to the file or the
/// printer, or shows it on the screen. False on a write error, after its message and E
/// packet.
bool writeRecord(Transfer& t);
/// How a received file ends.
enum class IncomingEnd {
    /// It arrived whole: it takes its name, replacing the file there, and gets the
    /// sender's time when its attributes gave one.
    kComplete,
    /// It is kept as far as it came, with the local time; when it was to replace a
    /// file, that file stays and this one takes the name the warning rule gives.
    kIncomplete,
};
/// Closes the received file, whose last records may still be on their way to the disk;
/// when they cannot be written, fails as writeRecord does and returns false.
bool closeOutputFile(Transfer& t, IncomingEnd end = IncomingEnd::kComplete);
/// Closes the received file as kIncomplete does, after a failure: nothing is reported.
void abandonOutputFile(Transfer& t);
/// Closes the received file and deletes it; a file it was to replace stays.
void discardOutputFile(Transfer& t);
/// The sender's modification time of the file being received (from its attributes).
void setIncomingFileTime(Transfer& t, const LocalTime& when);
/// Reduces the recorded size of the file by the room left in the last record (never
/// below 0).
void trimFileSize(Fcb& fcb, int freeRoom);
/// A name derived from `name` that no existing file of drive `drive` (0 = the default)
/// has, and that is not the start-up file's; empty when none can be made. The name is taken as it
/// will be stored, cut to 8 characters of name and 3 of extension, and the result is that stored
/// form.
std::string makeUniqueName(const std::string& name, int drive = 0);
/// True when the get-attributes service finds the name: an entry of any kind (a
/// directory too) at a host path, or an 8.3 name (with or without a drive) matched
/// whatever its case. The narrower fileExists(const std::string&) of host/handle_file.h
/// asks for a regular file that can be read; both build on entryKind.
bool fileExists(const char* name);
/// The legal form of one received file-name character.
char legalNameChar(char c);
