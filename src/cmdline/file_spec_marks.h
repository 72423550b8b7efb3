// What a file specification the command parser read says beyond its drive, name and
// extension. The handler hands a record of these to parseFileSpec; a transfer keeps
// the one its command parsed in its own record.
#pragma once

/// The marks of the file specification parsed last into this record. The parser sets
/// them and clears driveGiven and localNameGiven when a typed name is refused; the
/// handler clears them before it parses.
struct FileSpecMarks {
    /// The typed name holds a wildcard (or was empty where that means every file).
    bool wildcard = false;
    /// A name was typed (not only a drive).
    bool localNameGiven = false;
    /// A drive was typed.
    bool driveGiven = false;
};
