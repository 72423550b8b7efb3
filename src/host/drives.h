// Drives: each drive letter is a host directory (DROVIK_DRIVES, "A=/dir;B=/other";
// by default drive A is the start-up directory). Each drive keeps its own current
// directory; the process's working directory is that of the current drive, so that
// relative host paths resolve against it.
#pragma once

#include <string>

/// What is wrong with the DROVIK_DRIVES value `list`, as one line naming the first
/// entry at fault: an entry that is not LETTER=DIRECTORY, a drive given twice, a
/// directory that does not exist, is no directory or cannot be read. Empty when
/// nothing is (and for no value at all).
std::string driveListFault(const char* list);
/// Reads DROVIK_DRIVES and makes current the drive whose directory is the start-up
/// directory (drive A when none is). Called once at start-up; tests may call it again.
void initDrives();
/// Number of drives defined.
int driveCount();
/// True when drive `drive` (1 = A) exists.
bool driveExists(int drive);
/// The current drive, 1 = A.
int currentDrive();
/// Makes `drive` current; false when it does not exist.
bool selectDrive(int drive);
/// The host directory that is the current directory of `drive` (0 = the current drive).
std::string driveDirectory(int drive);
/// The real path of the host file `path` (every link followed) when it lies inside
/// the directory of `drive` (0 = the current drive) or inside its current directory;
/// empty otherwise, and when it does not exist.
std::string realPathInsideDrive(int drive, const std::string& path);
/// The real path of the directory `path` (every link followed) when it is the directory
/// of `drive` (0 = the current drive) or its current directory, or lies inside either;
/// empty otherwise, and when it is no directory.
std::string realDirectoryInsideDrive(int drive, const std::string& path);
/// The directory `drive` stands for (0 = the current drive); empty when it does not exist.
std::string driveRoot(int drive);
/// Changes the current directory of the current drive (or of the drive the path
/// names, "B:sub"); `\` is accepted in place of `/`. False when the host refuses.
bool changeDirectory(const std::string& path);
/// Turns a path typed by the user into a host path: `\` becomes `/`, and a leading
/// drive letter and colon stand for that drive's current directory.
std::string hostPath(const std::string& typed);
