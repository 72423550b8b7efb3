#include "local/local_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cmdline/parser.h"
#include "console/console.h"
#include "host/disk_space.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/long_names.h"
#include "host/system.h"
#include "local/command_lines.h"
#include "local/messages.h"
#include "local/program_output.h"
#include "packet/file_access.h"

namespace {

const KeywordEntry kNoYesEntries[] = {{"NO", 0}, {"YES", 1}};
const KeywordTable kNoYes = makeKeywordTable(kNoYesEntries);

/// Reads the rest of the line as text without the blanks around it; false only after
/// Ctrl-C.
bool parseName(const char* help, std::string& name) {
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, help, length)) return false;
    name = std::string(trimBlanks(std::string_view(text, static_cast<size_t>(length))));
    return true;
}

bool allWild(const Fcb& fcb) {
    if (fcbHasLongName(fcb)) {
        const std::string_view name = longNamePart(fcb.longPath);
        return name == "*" || name == "*.*";
    }
    for (char c : fcb.name)
        if (c != '?') return false;
    for (char c : fcb.ext)
        if (c != '?') return false;
    return true;
}

/// DELETE's question for *.*: true when the answer was YES, in `yes`; false when the
/// answer was not accepted.
bool askEraseAll(bool& yes) {
    uint16_t answer = 0;
    const bool answered = promptedParse(local_text::kReallyEraseAll, [&] {
        return parseKeyword(kNoYes, nullptr, false, answer) && confirmLine();
    });
    yes = answer == 1;
    return answered;
}

/// The MS-DOS 1 listing: the program's own, of the 8.3 names the file specification
/// matches.
bool listDirectoryDos1() {
    FileSpecMarks marks;
    Fcb fileFcb;
    Fcb searchFcb;
    if (!parseFileSpec(fileFcb, marks, local_text::kDirectoryDos1Help, true, false)) return false;
    if (!confirmLine()) return false;
    uint8_t entry[12];
    if (!fcbSearchFirst(fileFcb, entry)) {
        conPrint(local_text::kFilesNotFound);
        return true;
    }
    for (;;) {
        searchFcb = fileFcb;  // the search goes on from here
        Fcb found = searchFcb;
        fcbTakeMatch(found, entry);
        fileFcb = Fcb{};
        fileFcb.drive = entry[0];
        fcbTakeEntryName(fileFcb, entry);
        if (fcbHasLongName(found)) fcbSetLongName(fileFcb, found.longPath);
        if (fcbOpen(fileFcb)) {
            const std::string line = dos1ListingLine(fileFcb);
            fcbClose(fileFcb);
            conPrint(line);
        }
        if (!marks.wildcard) break;
        fileFcb = searchFcb;
        if (!fcbSearchNext(fileFcb, entry)) break;
    }
    return true;
}

/// The MS-DOS 2 way: the command interpreter lists the entries, this program marks the
/// lines of the files that transfers see.
bool listDirectory() {
    std::string typed;
    if (!parseName(local_text::kDirectoryHelp, typed)) return false;
    const DirectoryListing listing = directoryListing(typed);
    if (listing.result != LineResult::kOk) {
        conPrint(refusalMessage(listing.result));
        return true;
    }
    conPrint("\r\n");
    for (const DirectoryRun& run : listing.runs) {
        size_t next = 0;
        // A line is marked when it is the one of a file the transfers see; the name at
        // its end (or before " -> " for a link) says that it is.
        auto mark = [&](std::string_view line) -> std::string {
            if (next >= run.names.size()) return "  ";
            const ListedName& listed = run.names[next++];
            const std::string shown = " " + listed.name;
            const bool named =
                line.ends_with(shown) || line.find(shown + " -> ") != std::string_view::npos;
            return listed.seen && named ? "* " : "  ";
        };
        if (!showProgramOutput(run.argv, mark)) break;
    }
    return true;
}

/// SPACE: the free space of the current drive's file system.
void showDiskSpace() {
    DiskSpace space;
    if (!diskSpace(driveDirectory(0), &space)) {
        conPrint(local_text::kNoDiskSpace);
        return;
    }
    const std::string total = std::to_string(space.totalBytes);
    const std::string available = std::to_string(space.availableBytes);
    const size_t width = std::max(total.size(), available.size());
    conPrint("\r\n" + std::string(width - total.size(), ' ') + total + " bytes total disk space");
    conPrint("\r\n" + std::string(width - available.size(), ' ') + available +
             " bytes available on disk");
}

/// MS-DOS 1 runs CHKDSK.COM from the current drive. Here the program is never run (a
/// file of that name may have come over the line); its presence stands for it, and
/// the free space is shown as CHKDSK would.
void loadChkdskDos1() {
    Fcb fileFcb;
    fcbParseName("CHKDSK.COM", fileFcb);
    fileFcb.drive = 0;
    if (!fcbOpen(fileFcb)) {
        conPrint(local_text::kChkdskNotFound);
        return;
    }
    fcbClose(fileFcb);
    showDiskSpace();
}

}  // namespace

std::string dos1ListingLine(const Fcb& fcb) {
    const int day = fcb.date & 0x1F;
    const int month = (fcb.date >> 5) & 0x0F;
    int year = 80 + (fcb.date >> 9);  // the year less 1900
    if (year >= 100) year -= 100;
    const int hour = fcb.time >> 11;
    const int minutes = (fcb.time >> 5) & 0x3F;
    const int clockHour = hour % 12 == 0 ? 12 : hour % 12;
    char text[80];
    std::snprintf(text, sizeof text, "\r\n%.8s %.3s\t %lu\t %2d-%02d-%02d\t%2d:%02d%c", fcb.name,
                  fcb.ext, static_cast<unsigned long>(fcb.fileSize), month, day, year, clockHour,
                  minutes, hour < 12 ? 'a' : 'p');
    return text;
}

CommandOutcome cwdCommand() {
    std::string path;
    if (!parseName(local_text::kPathHelp, path)) return commandOutcome(false);
    if (path.size() > static_cast<size_t>(kPathSize))
        conPrint(local_text::kPathTooLong);
    else if (path.find('\0') != std::string::npos || !changeDirectory(path))  // no such name
        conPrint(local_text::kUnableToChangeDirectory);
    return commandOutcome(true);
}

CommandOutcome deleteCommand() {
    Fcb fileFcb;
    if (!parseFileSpec(fileFcb, local_text::kDeleteHelp, false, false))
        return commandOutcome(false);
    if (!confirmLine()) return commandOutcome(false);
    if (allWild(fileFcb)) {
        bool yes = false;
        if (!askEraseAll(yes)) return commandOutcome(false);
        if (!yes) return commandOutcome(true);
    }
    uint8_t entry[12];
    if (!fcbSearchFirst(fileFcb, entry)) {
        conPrint(local_text::kFilesNotFound);
        return commandOutcome(true);
    }
    // Files that match but that the system would not let go (no permission) are not
    // reported as erased.
    conPrint(fcbDelete(fileFcb) ? local_text::kFilesErased : local_text::kUnableToErase);
    return commandOutcome(true);
}

CommandOutcome directoryCommand() {
    return commandOutcome(dosMajorVersion == 0 ? listDirectoryDos1() : listDirectory());
}

CommandOutcome spaceCommand() {
    if (!confirmLine()) return commandOutcome(false);
    if (dosMajorVersion == 0)
        loadChkdskDos1();
    else
        showDiskSpace();
    return commandOutcome(true);
}

CommandOutcome typeCommand() {
    std::string name;
    if (!parseName(local_text::kFileHelp, name)) return commandOutcome(false);
    if (name.empty()) {
        conPrint(local_text::kMustSpecifyFile);
        return commandOutcome(true);
    }
    const CommandLine line = typeLine(name);
    if (line.result != LineResult::kOk) {
        conPrint(refusalMessage(line.result));
        return commandOutcome(true);
    }
    conPrint("\r\n");
    showProgramOutput(line.argv);
    return commandOutcome(true);
}
