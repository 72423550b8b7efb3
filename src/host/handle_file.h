// Files by handle: the small set of services that reading a command file by name
// needs (open for reading, read, move the position, close), plus the existence test
// that the path search asks of the system and a case-blind lookup of a name in a
// directory. Paths are host paths.
#pragma once

#include <cstdint>
#include <string>

/// Where handleSeek counts from.
enum class SeekFrom { kStart, kEnd };

/// What the system's get-attributes service finds at a host path.
enum class EntryKind { kNone, kRegularFile, kDirectory, kOther };
/// The kind of the entry `path` names, a symbolic link followed; a link to nothing is
/// kOther (the name is taken, though nothing can be read through it). The one test of
/// existence that both fileExists functions build on.
EntryKind entryKind(const std::string& path);
/// True when `path` names an existing regular file (a directory, a device or a pipe
/// is no file to read commands from). The file-access fileExists(const char*) of
/// packet/file_access.h is the wider test: an entry of any kind, or an 8.3 name.
bool fileExists(const std::string& path);
/// Opens a regular file for reading; the handle, or -1 when it cannot be opened.
int handleOpenRead(const std::string& path);
/// Reads up to `count` bytes; the number read (0 at the end of the file), -1 on error.
int handleRead(int handle, uint8_t* buffer, int count);
/// Moves the file position; the new position, -1 on error.
int64_t handleSeek(int handle, int64_t offset, SeekFrom from);
void handleClose(int handle);
/// Why the open file `handle` may not be run as a command file found by itself (the
/// start-up file): nullptr when it belongs to the user running the program and no one
/// else may write it; otherwise a few words, "it belongs to another user" or "others
/// may write it" (its group or everyone has write permission).
const char* handleDistrustReason(int handle);
/// The name of the entry of directory `dir` that equals `name` when case is ignored
/// and is a regular file; the exact name is preferred, then the first in byte order.
/// Empty when there is none.
std::string findNameAnyCase(const std::string& dir, const std::string& name);
