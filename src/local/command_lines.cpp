#include "local/command_lines.h"

#include <cstring>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "host/directory_names.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/handle_file.h"
#include "host/system.h"
#include "local/messages.h"
#include "settings/settings.h"

namespace {

// The host's tools for what the MS-DOS interpreter's built-in TYPE and DIR do: the
// file's contents, and a listing of the named entries in the order given, one line
// each (control characters shown as '?', names unquoted).
constexpr char kTypeTool[] = "cat --";
constexpr char kListTool[] = "ls -ldNqU --";
// The system passes at most 128 KiB to a program in one argument; a DIRECTORY line
// longer than this goes to a further run.
constexpr size_t kLongestListLine = 64 * 1024;

// Shells whose single quotes work as the POSIX shell's do.
constexpr const char* kPosixShells[] = {"sh",   "ash",  "bash",  "dash", "ksh",  "ksh93",
                                        "lksh", "mksh", "pdksh", "posh", "yash", "zsh"};

bool blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

/// The interpreter's option for a command line, "-c" with the switch character.
std::string commandOption() { return std::string{switchChar, 'c'}; }

/// The command tail piece " -c ", then `command`.
std::string tailPiece(const char* command) { return " " + commandOption() + " " + command; }

/// True when the line as the interpreter's buffer holds it, `interpreter`, `piece` and
/// `typed`, fits `size` characters.
bool fits(const std::string& interpreter, const std::string& piece, std::string_view typed,
          int size) {
    return interpreter.size() + piece.size() + typed.size() <= static_cast<size_t>(size);
}

CommandLine interpreterLine(const std::string& interpreter, std::string line) {
    return CommandLine{LineResult::kOk, {interpreter, commandOption(), std::move(line)}};
}

/// True when the first '.' of `word` is followed by BAT: the word names a batch file.
bool batchName(const std::string& word) {
    return isBatchCommand(word.data(), static_cast<int>(word.size()));
}

/// A host path cut before its last name: the directory ("" for the current one, "/"
/// for the root) and the name.
struct PathParts {
    std::string dir;
    std::string name;
};
PathParts splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

/// Where the interpreter finds a batch file named without a directory: the current
/// directory, then each directory of PATH, as a program is looked for. One found
/// nowhere stays in the current directory, for the interpreter to report.
std::string batchPath(const std::string& name) {
    const std::string found = findOnPath(name);
    if (found.empty() || found.find('/') == std::string::npos) return "./" + name;
    return found;
}

bool holdsNul(std::string_view typed) { return typed.find('\0') != std::string_view::npos; }

}  // namespace

const char* refusalMessage(LineResult result) {
    switch (result) {
        case LineResult::kTooLong:
            return kLineTooLong;
        case LineResult::kHoldsNul:
            return local_text::kHoldsNul;
        case LineResult::kNoProgram:
            return local_text::kMustSpecifyProgram;
        case LineResult::kNothingMatches:
            return local_text::kFilesNotFound;
        case LineResult::kOk:
            break;
    }
    return "";
}

std::vector<std::string> splitArguments(std::string_view text, size_t* firstEnd) {
    std::vector<std::string> words;
    size_t i = 0;
    if (firstEnd) *firstEnd = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size()) break;
        std::string word;
        bool quoted = false;
        for (; i < text.size() && (quoted || !blank(text[i])); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                word += text[i];
        }
        if (firstEnd && words.empty()) *firstEnd = i;
        words.push_back(std::move(word));
    }
    return words;
}

std::string shellQuote(std::string_view word) {
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += '\'';
    return q;
}

bool isBatchCommand(const char* text, int n) {
    const void* dot = std::memchr(text, '.', static_cast<size_t>(n));
    if (!dot) return false;
    int at = static_cast<int>(static_cast<const char*>(dot) - text);
    if (n - at - 1 < 3) return false;
    const char* ext = text + at + 1;
    return lower(ext[0]) == 'b' && lower(ext[1]) == 'a' && lower(ext[2]) == 't';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lineInterpreter() {
    const char* slash = std::strrchr(comspecValue, '/');
    const char* base = slash ? slash + 1 : comspecValue;
    for (const char* shell : kPosixShells)
        if (std::strcmp(base, shell) == 0) return comspecValue;
    return "/bin/sh";
}

CommandLine runLine(std::string_view typed) {
    if (!isBatchCommand(typed.data(), static_cast<int>(typed.size()))) return programLine(typed);
    if (holdsNul(typed)) return {LineResult::kHoldsNul, {}};
    std::vector<std::string> words = splitArguments(typed);
    if (words.empty()) return {LineResult::kNoProgram, {}};
    words[0] = hostPath(words[0]);
    const std::string interpreter = lineInterpreter();
    if (!fits(interpreter, tailPiece(""), typed, kBatchLineSize)) return {LineResult::kTooLong, {}};
    if (batchName(words[0]) && words[0].find('/') == std::string::npos)
        words[0] = batchPath(words[0]);
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += shellQuote(w);
    }
    return interpreterLine(interpreter, std::move(line));
}

CommandLine programLine(std::string_view typed) {
    if (holdsNul(typed)) return {LineResult::kHoldsNul, {}};
    size_t nameEnd = 0;
    std::vector<std::string> words = splitArguments(typed, &nameEnd);
    if (words.empty()) return {LineResult::kNoProgram, {}};
    words[0] = hostPath(words[0]);
    if (words[0].size() > static_cast<size_t>(kProgramNameSize) ||
        typed.size() - nameEnd > static_cast<size_t>(kCommandTailSize))
        return {LineResult::kTooLong, {}};
    return CommandLine{LineResult::kOk, std::move(words)};
}

CommandLine typeLine(std::string_view typed) {
    if (holdsNul(typed)) return {LineResult::kHoldsNul, {}};
    const std::string interpreter = lineInterpreter();
    if (!fits(interpreter, tailPiece("type "), typed, kInterpreterLineSize))
        return {LineResult::kTooLong, {}};
    std::string path = hostPath(std::string(typed));
    if (entryKind(path) == EntryKind::kNone) {
        // A name typed in another case than the file has, as the drive's files are
        // matched: the file whose name differs only in case.
        const PathParts parts = splitPath(path);
        const std::string found = findNameAnyCase(parts.dir.empty() ? "." : parts.dir, parts.name);
        if (!found.empty()) path = path.substr(0, path.size() - parts.name.size()) + found;
    }
    return interpreterLine(interpreter, std::string(kTypeTool) + " " + shellQuote(path));
}

DirectoryListing directoryListing(std::string_view typed) {
    if (holdsNul(typed)) return {LineResult::kHoldsNul, {}};
    const std::string interpreter = lineInterpreter();
    if (!fits(interpreter, tailPiece("dir "), typed, kInterpreterLineSize))
        return {LineResult::kTooLong, {}};
    // The directory to look in ("" for the current one) and the pattern of the names.
    std::string dir;
    std::string pattern = "*";
    const std::string path = hostPath(std::string(typed));
    if (!path.empty() && entryKind(path) == EntryKind::kDirectory) {
        dir = path;
    } else if (!path.empty()) {
        PathParts parts = splitPath(path);
        dir = std::move(parts.dir);
        pattern = std::move(parts.name);
    }
    const std::string lookIn = dir.empty() ? "." : dir;
    std::vector<std::string> names;
    directoryNames(lookIn, &names);
    const std::string start = (dir.empty() ? "" : "cd -- " + shellQuote(dir) + " && ") + kListTool;
    DirectoryListing listing;
    for (const std::string& name : names) {
        if (!wildcardMatch(pattern, name)) continue;
        std::string quoted = " " + shellQuote(name);
        if (listing.runs.empty() ||
            listing.runs.back().argv[2].size() + quoted.size() > kLongestListLine)
            listing.runs.push_back({interpreterLine(interpreter, start).argv, {}});
        DirectoryRun& run = listing.runs.back();
        run.argv[2] += quoted;
        const bool seen =
            sessionFlags.longNames ? fcbSeesLongFile(lookIn, name) : fcbSeesFile(lookIn, name);
        run.names.push_back({name, seen});
    }
    if (listing.runs.empty()) listing.result = LineResult::kNothingMatches;
    return listing;
}
