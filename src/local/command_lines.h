// The argument vectors and command-interpreter lines that RUN, DIRECTORY and TYPE build
// from what the user typed. Typed text is data: RUN hands its words to the program as
// arguments, and where a line for the interpreter is built (DIRECTORY, TYPE, a batch
// file run by RUN) every typed name and argument goes into it in single quotes, so the
// interpreter never reads any of it as its own syntax.
//
// The lengths are those of the interpreter's buffers. A line that does not fit is
// refused whole, never cut: a cut name could name another file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/directory_names.h"  // wildcardMatch, which DIRECTORY matches with

/// DIRECTORY and TYPE: the interpreter, " -c dir " or " -c type " and the typed text.
constexpr int kInterpreterLineSize = 80;
/// A batch file run by RUN: the interpreter, " -c " and the typed line.
constexpr int kBatchLineSize = 100;
/// RUN: what follows the program name, from the blank after it.
constexpr int kCommandTailSize = 126;
/// RUN: the program name.
constexpr int kProgramNameSize = 64;
/// CWD: the path.
constexpr int kPathSize = 99;

enum class LineResult {
    kOk,
    kTooLong,         ///< does not fit its buffer (see above)
    kHoldsNul,        ///< holds a NUL, which no name or argument can carry
    kNoProgram,       ///< RUN: no program name
    kNothingMatches,  ///< DIRECTORY: no entry matches
};

/// The message that refuses a line with `result` (not kOk).
const char* refusalMessage(LineResult result);

/// What to run: argv[0] is the program as named (looked up along PATH by the caller).
struct CommandLine {
    LineResult result = LineResult::kOk;
    std::vector<std::string> argv;
};

/// One name a DIRECTORY listing shows, and whether the file transfers see it.
struct ListedName {
    std::string name;
    bool seen = false;
};
/// One run of the interpreter for DIRECTORY: the line lists `names`, in that order,
/// one line of the listing each.
struct DirectoryRun {
    std::vector<std::string> argv;
    std::vector<ListedName> names;
};
/// DIRECTORY's runs: one, unless the names would make a line longer than the system
/// passes to a program in one argument.
struct DirectoryListing {
    LineResult result = LineResult::kOk;
    std::vector<DirectoryRun> runs;
};

/// The words of `text`, split at blanks and tabs; a double quote starts or ends a part
/// in which blanks are ordinary characters, and is itself dropped (`""` is an empty
/// word). `firstEnd`, when given, receives where the first word ends in `text`.
std::vector<std::string> splitArguments(std::string_view text, size_t* firstEnd = nullptr);
/// `word` in single quotes, each single quote in it written as '\'' .
std::string shellQuote(std::string_view word);
/// True when the first '.' of the n characters is followed by BAT, in any case.
bool isBatchCommand(const char* text, int n);
/// `text` without the blanks and tabs at its start and its end.
std::string_view trimBlanks(std::string_view text);

/// The interpreter that reads the lines built here: COMSPEC when it names a shell
/// that reads single quotes as the POSIX shell does (sh, bash, dash, ksh, mksh, zsh,
/// ...), else /bin/sh, so that the quoting holds.
std::string lineInterpreter();

/// RUN's typed text: the program and its arguments, or the interpreter running a
/// batch file (its name and arguments quoted; a batch file named without a directory
/// is looked for in the current directory, then along PATH, as the interpreter would).
CommandLine runLine(std::string_view typed);
/// The program and its arguments of `typed`, split as RUN splits them, with no batch
/// file rule (ATTACH runs what it is given).
CommandLine programLine(std::string_view typed);
/// TYPE's typed text (one name, blanks included): the interpreter showing the file. A
/// name that names nothing stands for the file whose name differs from it only in
/// case, as the drive's files are matched.
CommandLine typeLine(std::string_view typed);
/// DIRECTORY's typed text (one name, blanks included, or nothing for all): the
/// entries that match it, as the host lists them.
DirectoryListing directoryListing(std::string_view typed);
