// The fixed texts of the local commands, in one place.
#pragma once

namespace local_text {

// From here to kHoldsNul each text except the erase question starts with CR LF and ends without
// one, so it opens a line of its own and a caller can append to it.
inline constexpr char kUnableToChangeDirectory[] = "\r\n?Unable to change directory";
inline constexpr char kPathTooLong[] = "\r\n?Path name too long";
// Shared by DELETE and both forms of DIRECTORY; the host listing reaches it through refusalMessage
// as kNothingMatches.
inline constexpr char kFilesNotFound[] = "\r\nFile(s) not found";
inline constexpr char kFilesErased[] = "\r\nFile(s) erased";
inline constexpr char kUnableToErase[] = "\r\n?Unable to erase file(s)";
inline constexpr char kReallyEraseAll[] = "Really erase *.*? ";
inline constexpr char kChkdskNotFound[] = "\r\nCHKDSK program not found on current disk";
inline constexpr char kNoDiskSpace[] = "\r\n?Unable to read the free space of the disk";
inline constexpr char kDos2Only[] = "\r\nThis command works only for DOS 2.0 and above";
// RUN prints this itself for an empty operand, and refusalMessage returns it for kNoProgram, when
// the typed text holds no word.
inline constexpr char kMustSpecifyProgram[] = "\r\nMust specify program name";
inline constexpr char kMustSpecifyFile[] = "\r\nMust specify file name";
inline constexpr char kUnableToExecute[] = "\r\nUnable to execute program";
// Followed by the number.
inline constexpr char kExitStatus[] = "\r\n?Program ended with exit status ";
inline constexpr char kEndedBySignal[] = "\r\n?Program ended by signal ";
inline constexpr char kHoldsNul[] = "\r\n?A NUL character cannot be passed on";
// Has no CR LF, so it follows directly on whatever the stopped program last put on the console.
inline constexpr char kInterrupted[] = "^C";

// Help texts of the operands.
inline constexpr char kPathHelp[] = " Path to connect to";
inline constexpr char kDeleteHelp[] = " File specification (possibly wild) ";
inline constexpr char kDirectoryDos1Help[] =
    " File spec (possibly wild) or confirm with carriage return";
inline constexpr char kDirectoryHelp[] =
    " File specification (possibly wild) with optional path name ";
// Serves both RUN and TYPE.
inline constexpr char kFileHelp[] = " File specification with optional path name ";

}  // namespace local_text
