// The command parser: reading the line in chunks, the editing keys, keywords with
// abbreviation, help and completion, confirmation, free text, and file names with
// wildcards and their completion.
#include "cmdline/parser.h"

#include <cstring>
#include <string>
#include <string_view>

#include "cmdline/take.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "host/control_chars.h"
#include "host/drives.h"
#include "host/long_names.h"
#include "host/system.h"
#include "settings/settings.h"

CommandParser commandParser;

namespace {

using namespace ascii;

CommandParser& p = commandParser;

/// The places the characters of a line may take; the last place of commandLine is
/// kept for the action character or editing key that follows them.
constexpr int kLineRoom = kCommandLineSize - 1;

constexpr char kInvalidCommand[] = "\r\n?Invalid command";
constexpr char kInvalidOperand[] = "\r\n?Invalid command or operand";
constexpr char kOneOfTheFollowing[] = " One of the following:\r\n";
constexpr char kConfirmHelp[] = " Confirm with carriage return";
constexpr char kIllegalFileSpec[] = "\r\n?Illegal input file spec";
constexpr char kInvalidDrive[] = "\r\n?Invalid drive specificaton";
constexpr char kWildcardNotAllowed[] = "\r\n?Wildcard not allowed";
// The second line of a refused file specification in long-names mode: the rule.
constexpr char kLongNameRule[] =
    "\r\n Long names: a path ending in a name, no control characters, blanks only"
    " within double quotes";

// Punctuation accepted in file names besides '0' to 'z', by system version.
constexpr std::string_view kExtraNameCharsDos1 = "$&#!%'()-<>{}_\\^~@|`";
constexpr std::string_view kExtraNameCharsDos2 = "$&#!%'()-{}_^~@`";

/// Ctrl-C inside a COMND operation: unwinds that operation only, which then fails.
struct Interrupted {};

/// Number of COMND operations running (they do not nest, but a handler's own reads
/// through nextCommandChar run outside any).
int operationDepth = 0;

struct OperationScope {
    OperationScope() { ++operationDepth; }
    ~OperationScope() { --operationDepth; }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;
};

/// Runs one COMND operation: a Ctrl-C anywhere inside makes it fail.
template <class F>
bool runOperation(F operation) {
    OperationScope scope;
    try {
        return operation();
    } catch (const Interrupted&) {
        return false;
    }
}

int fold(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool isLineAction(int c) {
    switch (c) {
        case kReturn:
        case kLineFeed:
        case kFormFeed:
        case '?':
        case kEscape:
        case kBackspace:
        case kDelete:
        case kCtrlW:
        case kCtrlU:
            return true;
        default:
            return false;
    }
}

void emptyLine() {
    p.fillPos = 0;
    p.parsePos = 0;
    p.charCount = 0;
    p.lineReady = false;
    p.skipBlanks = true;
    p.sourceOverflow = false;
}

/// Shows the characters of the line again, as they stand in it.
void showLineText(int from, int to) {
    for (int i = from; i < to; ++i) conOut(p.commandLine[i]);
}

/// Appends a character the parser adds itself (a completion); false when full.
bool appendToLine(char c) {
    if (p.fillPos >= kLineRoom) return false;
    p.commandLine[p.fillPos++] = c;
    ++p.charCount;
    return true;
}

/// Takes the last character of the line (an ESC or '?' just handled) off the line.
void dropLastChar() {
    --p.fillPos;
    --p.charCount;
    if (p.parsePos > p.fillPos) p.parsePos = p.fillPos;
}

/// An ESC that cannot be acted on: beep, drop it and read on.
void refuseEscape() {
    beep();
    dropLastChar();
    p.lineReady = false;
}

/// An ESC that a field cannot act on: beep, drop it, and parse the line again.
[[noreturn]] void refuseEscapeAndReparse() {
    refuseEscape();
    reparseLine();
}

struct RawChar {
    int c;
    bool fromKeyboard;
};

/// A key, with the line ends of piped commands made those of the keyboard.
int readKeyboardChar() {
    for (;;) {
        const int key = readKey();
        if (key == kKeyboardClosed) throw KeyboardClosedError{};
        // Long names may hold any byte of a UTF-8 text.
        const int c = sessionFlags.longNames ? key : key & 0x7F;
        if (!p.lineFeedEndsKeyboardLine) return c;
        const bool secondHalf = p.keyboardAfterReturn;
        p.keyboardAfterReturn = c == kReturn;
        if (c != kLineFeed) return c;
        if (!secondHalf) return kReturn;
    }
}

RawChar readRaw() {
    if (takeDepth() > 0) return {readTakeChar() & 0xFF, false};
    return {readKeyboardChar(), true};
}

void echoKey(int c) {
    if (p.noEcho) return;
    bool asItself = (c >= 32 && c < kDelete) || c == kReturn || c == kLineFeed || c == kTab;
    conOut(asItself ? static_cast<char>(c) : ' ');
}

/// Shows and records a Ctrl-C. A key from the keyboard is echoed first like every
/// control character (a blank, unless echo is off), then "^C" follows. With debug mode
/// on the key is read with the system's break check, which shows "^C" itself and ends
/// the program before the key is ever echoed.
void noteCtrlC(bool fromKeyboard) {
    if (fromKeyboard && sessionFlags.debugMode) {
        conPrint("^C");
        throw EndProgramRequest{};
    }
    if (fromKeyboard) echoKey(kCtrlC);
    conPrint("^C");
    commandParser.ctrlCTyped = true;
}

[[noreturn]] void ctrlUAction() {
    clearCurrentLine();
    conPrint(p.activePrompt);
    emptyLine();
    reparseLine();
}

[[noreturn]] void deleteWord() {
    conPrint("\b \b");
    dropLastChar();
    if (p.fillPos == 0) {
        beep();
    } else {
        int removed = 0;
        while (p.fillPos > 0 && p.commandLine[p.fillPos - 1] == ' ') {
            --p.fillPos;
            ++removed;
        }
        while (p.fillPos > 0 && p.commandLine[p.fillPos - 1] != ' ') {
            --p.fillPos;
            ++removed;
        }
        p.charCount -= removed;
        for (int i = 0; i < removed; ++i) conOut('\b');
        clearToEndOfLine();
    }
    reparseLine();
}

/// Ends the line at a carriage return, line feed or form feed.
void lineEnd() {
    if (p.charCount == 1) abandonLine();
    if (p.sourceOverflow) {
        conPrint(kLineTooLong);
        abandonLine();
    }
    p.lineReady = true;
}

/// Reads characters into the line up to the next action character.
void readChunk() {
    while (!p.lineReady) {
        RawChar raw = readRaw();
        int c = raw.c;
        if (c == kCtrlC) {
            noteCtrlC(raw.fromKeyboard);
            throw Interrupted{};
        }
        if (!isLineAction(c) && p.fillPos >= kLineRoom) {
            if (raw.fromKeyboard)
                beep();
            else
                p.sourceOverflow = true;
            continue;
        }
        if (raw.fromKeyboard) echoKey(c);
        if (c == kTab) c = ' ';
        ++p.charCount;
        p.commandLine[p.fillPos++] = static_cast<char>(c);
        switch (c) {
            case kCtrlW:
                deleteWord();
            case kCtrlU:
                ctrlUAction();
            case kBackspace:
            case kDelete:
                eraseLastTwo();
                if (p.fillPos == 1) {
                    beep();
                    ctrlUAction();
                }
                p.fillPos -= 2;
                p.charCount -= 2;
                conPrint(" \b");
                reparseLine();
            case '?':
                p.lineReady = true;
                break;
            case kEscape:
                conPrint("\b \b");
                p.lineReady = true;
                break;
            case kFormFeed:
                clearScreen();
                cursorHome();
                lineEnd();
                break;
            case kReturn:
            case kLineFeed:
                lineEnd();
                break;
            default:
                break;
        }
    }
}

CommandChar nextChar() {
    for (;;) {
        // A handler that read the ESC ending the chunk itself and left it leaves
        // nothing to parse: the ESC comes off the line, as every field takes it off,
        // and a new chunk is read. So only the action character that ends a chunk can
        // ever take the line's last place.
        if (p.lineReady && p.parsePos >= p.fillPos) {
            if (p.fillPos > 0 && p.commandLine[p.fillPos - 1] == kEscape) dropLastChar();
            p.lineReady = false;
        }
        readChunk();
        int c = static_cast<unsigned char>(p.commandLine[p.parsePos++]);
        if (c == ' ' || c == kTab) {
            if (p.skipBlanks) continue;
            p.skipBlanks = true;
            return {' ', true};
        }
        if (c == kEscape) return {c, true};
        p.skipBlanks = false;
        if (c == '?' || c == kReturn || c == kLineFeed || c == kFormFeed) {
            --p.parsePos;
            return {c, true};
        }
        return {c, false};
    }
}

// ---- Keywords ----------------------------------------------------------------------

bool beginsWith(std::string_view word, std::string_view prefix) {
    return word.substr(0, prefix.size()) == prefix;
}

/// The console's width and its tab stops.
constexpr int kScreenColumns = 80;
constexpr int kTabWidth = 8;

/// " One of the following:" and every entry from `first` on that begins with `typed`,
/// each after a TAB. A keyword that would pass the screen's last column starts a new
/// line, so that a long listing (the speeds) is never broken inside a keyword.
[[noreturn]] void listKeywords(const KeywordTable& table, int first, std::string_view typed) {
    conPrint(kOneOfTheFollowing);
    int column = 0;
    for (int i = first; i < table.count; ++i) {
        const std::string_view keyword = table.entries[i].keyword;
        if (!beginsWith(keyword, typed)) continue;
        int start = (column / kTabWidth + 1) * kTabWidth;
        if (column > 0 && start + static_cast<int>(keyword.size()) > kScreenColumns) {
            conPrint("\r\n");
            start = kTabWidth;
        }
        conOut('\t');
        conPrint(keyword);
        column = start + static_cast<int>(keyword.size());
    }
    redisplayLine();
}

[[noreturn]] void invalidCommand() {
    conPrint(kInvalidCommand);
    abandonLine();
}

/// The unique keyword `keyword`, of which `typed` characters were typed, is completed
/// on the line after an ESC: the rest of it and a blank, as far as the line has room.
void completeKeyword(std::string_view keyword, size_t typed) {
    dropLastChar();
    std::string_view rest = keyword.substr(typed);
    bool whole = true;
    for (char c : rest) {
        if (!appendToLine(c)) {
            whole = false;
            break;
        }
        conOut(c);
    }
    if (whole && appendToLine(' '))
        conOut(' ');
    else
        beep();
    p.parsePos = p.fillPos;
    p.lineReady = false;
    p.skipBlanks = true;
}

bool parseKeywordField(const KeywordTable& table, const char* help, bool emptyAllowed,
                       uint16_t& value) {
    p.skipBlanks = true;
    p.fieldStart = p.parsePos;
    for (int candidate = 0;; ++candidate, p.parsePos = p.fieldStart, p.skipBlanks = true) {
        if (candidate >= table.count) invalidCommand();
        std::string_view keyword = table.entries[candidate].keyword;

        CommandChar ch = nextChar();
        while (ch.terminator && ch.c == kEscape) {
            refuseEscape();
            ch = nextChar();
        }
        if (ch.terminator) {
            if (ch.c == '?') {
                if (help) {
                    conPrint(help);
                    redisplayLine();
                }
                listKeywords(table, 0, {});
            }
            if (ch.c == ' ' || ch.c == kReturn) {
                if (emptyAllowed) abandonLine();
                conPrint(kInvalidOperand);
                abandonLine();
            }
            invalidCommand();
        }
        int first = fold(ch.c);
        int want = keyword.empty() ? -1 : static_cast<unsigned char>(keyword[0]);
        if (first > want) continue;
        if (first < want) invalidCommand();

        size_t typed = 1;
        for (;;) {
            if (typed == keyword.size()) {
                // The whole keyword is typed: it wins over longer ones unless the
                // word goes on.
                ch = nextChar();
                if (!ch.terminator) break;
                if (ch.c == '?') listKeywords(table, candidate, keyword);
                if (ch.c == kEscape) {
                    // The ESC's place takes the blank that ends the field.
                    if (p.fillPos <= kLineRoom) {
                        p.commandLine[p.fillPos - 1] = ' ';
                        conOut(' ');
                    } else {
                        dropLastChar();
                    }
                    p.parsePos = p.fillPos;
                    p.lineReady = false;
                    p.skipBlanks = true;
                }
                value = table.entries[candidate].value;
                return true;
            }
            ch = nextChar();
            if (ch.terminator &&
                (ch.c == kEscape || ch.c == ' ' || ch.c == kReturn || ch.c == '?')) {
                std::string_view prefix = keyword.substr(0, typed);
                if (ch.c == '?') listKeywords(table, candidate, prefix);
                bool ambiguous = candidate + 1 < table.count &&
                                 beginsWith(table.entries[candidate + 1].keyword, prefix);
                if (ambiguous) {
                    if (ch.c != kEscape) invalidCommand();
                    refuseEscape();
                    continue;
                }
                if (ch.c == kEscape) completeKeyword(keyword, typed);
                value = table.entries[candidate].value;
                return true;
            }
            if (ch.terminator || fold(ch.c) != static_cast<unsigned char>(keyword[typed])) break;
            ++typed;
        }
        // The typed word is not this keyword: try the next entry from the field's start.
    }
}

// ---- Confirmation and text ---------------------------------------------------------

bool confirmField() {
    p.skipBlanks = true;
    for (;;) {
        CommandChar ch = nextChar();
        if (!ch.terminator) return false;
        switch (ch.c) {
            case kReturn:
            case kLineFeed:
                return true;
            case kFormFeed:
                clearScreen();
                return true;
            case kEscape:
                refuseEscape();
                continue;
            case '?':
                conPrint(kConfirmHelp);
                redisplayLine();
            default:
                return false;
        }
    }
}

bool textField(char* dest, const char* help, int& length) {
    length = 0;
    for (;;) {
        p.skipBlanks = false;
        CommandChar ch = nextChar();
        if (!ch.terminator || ch.c == ' ') {
            if (length < kCommandLineSize - 1) dest[length++] = static_cast<char>(ch.c);
            continue;
        }
        switch (ch.c) {
            case kEscape:
                refuseEscape();
                continue;
            case '?':
                p.lineReady = false;
                if (length == 0) {
                    if (help) conPrint(help);
                    conPrint("\r\n");
                    conPrint(p.activePrompt);
                    showLineText(0, p.fillPos - 1);
                    dropLastChar();
                } else if (p.fillPos > kLineRoom) {
                    // No room to keep it in a full line.
                    beep();
                    dropLastChar();
                } else {
                    ++p.parsePos;
                    dest[length++] = '?';
                }
                continue;
            case kFormFeed:
                clearScreen();
                return true;
            default:
                return true;
        }
    }
}

// ---- File specifications -----------------------------------------------------------

constexpr int kPlaces = 11;
constexpr int kExtensionPlace = 8;

char& place(Fcb& fcb, int i) {
    return i < kExtensionPlace ? fcb.name[i] : fcb.ext[i - kExtensionPlace];
}

bool isExtraNameChar(int c) {
    std::string_view extra = dosMajorVersion == 0 ? kExtraNameCharsDos1 : kExtraNameCharsDos2;
    return c > 0 && c < 128 && extra.find(static_cast<char>(c)) != std::string_view::npos;
}

/// ESC in a file specification: completes the name as far as the first two files that
/// match agree, then re-parses. `typedDot` tells whether the '.' was typed; when it was
/// not, a completion that reaches the extension from the name appends one.
[[noreturn]] void completeFileName(const Fcb& parsed, int position, bool typedDot) {
    dropLastChar();
    p.lineReady = false;
    Fcb search;
    search.drive = parsed.drive;
    std::memcpy(search.name, parsed.name, sizeof search.name);
    std::memcpy(search.ext, parsed.ext, sizeof search.ext);
    for (int i = position; i < kPlaces; ++i) place(search, i) = '?';
    uint8_t first[12];
    uint8_t second[12];
    if (!fcbSearchFirst(search, first)) {
        beep();
        reparseLine();
    }
    if (!fcbSearchNext(search, second)) std::memcpy(second, first, sizeof first);
    bool complete = true;
    for (int i = position; i < kPlaces; ++i) {
        // Reaching the extension from the name puts in the '.' the user did not type,
        // before the extension's places are compared.
        if (i == kExtensionPlace && i > position && !typedDot) {
            if (!appendToLine('.')) {
                complete = false;
                break;
            }
            conOut('.');
        }
        char a = static_cast<char>(first[1 + i]);
        if (a != static_cast<char>(second[1 + i])) {
            complete = false;
            break;
        }
        if (a == ' ') continue;
        if (!appendToLine(a)) {
            complete = false;
            break;
        }
        conOut(a);
    }
    if (!complete) beep();
    reparseLine();
}

bool fileSpecField(Fcb& fcb, FileSpecMarks& marks, const char* help, bool emptyAllowed,
                   bool noWildcards) {
    p.skipBlanks = true;
    fcb.drive = 0;
    std::memset(fcb.name, ' ', sizeof fcb.name);
    std::memset(fcb.ext, ' ', sizeof fcb.ext);
    int n = 0;
    int position = 0;
    bool typedDot = false;
    auto fail = [&marks](const char* message) {
        conPrint(message);
        marks.driveGiven = false;
        marks.localNameGiven = false;
        return false;
    };
    // Characters past the last place are counted but have nowhere to go.
    auto store = [&](char c) {
        if (position < kPlaces) place(fcb, position) = c;
        ++position;
        ++n;
    };
    for (;;) {
        CommandChar ch = nextChar();
        int c = ch.c;
        if (ch.terminator) {
            if (c == '?') {
                if (help) conPrint(help);
                redisplayLine();
            }
            if (c == kEscape) completeFileName(fcb, position, typedDot);
            // Blank, carriage return, line feed or form feed: the field ends.
            if (n == 0) {
                if (!emptyAllowed) return fail(kIllegalFileSpec);
                for (int i = 0; i < kPlaces; ++i) place(fcb, i) = '?';
                marks.wildcard = true;
                return true;
            }
            if (n >= 13) return fail(kIllegalFileSpec);
            return true;
        }
        if (c == '.') {
            ++n;
            if (n == 1 || n >= 10) return fail(kIllegalFileSpec);
            position = kExtensionPlace;
            n = 9;
            typedDot = true;
        } else if (c == ':') {
            ++n;
            if (n != 2) return fail(kIllegalFileSpec);
            marks.driveGiven = true;
            marks.localNameGiven = false;
            int letter = static_cast<unsigned char>(fcb.name[0]);
            if (letter < 'A' || letter > 'Z' || !driveExists(letter - 64))
                return fail(kInvalidDrive);
            fcb.drive = static_cast<uint8_t>(letter - 64);
            fcb.name[0] = ' ';
            fcb.name[1] = ' ';
            position = 0;
            n = 0;
        } else if (c == '*') {
            if (noWildcards) return fail(kWildcardNotAllowed);
            int until = n < 8 ? 8 : 12;
            while (n < until) store('?');
            marks.wildcard = true;
        } else if (c == '=') {
            if (noWildcards) return fail(kWildcardNotAllowed);
            store('?');
            marks.wildcard = true;
            marks.localNameGiven = true;
        } else if ((c >= '0' && c <= 'z') || isExtraNameChar(c)) {
            store(static_cast<char>(fold(c)));
            marks.localNameGiven = true;
        } else {
            return fail(kIllegalFileSpec);
        }
    }
}

/// The text of a long-name field, as typed: up to a blank or the end of the line, a
/// part in double quotes with its blanks. False (nothing printed) for a control
/// character or a line that ends inside the quotes. ESC completes nothing here.
bool readLongName(const char* help, std::string& text) {
    bool inQuotes = false;
    for (;;) {
        const CommandChar ch = nextChar();
        const int c = ch.c;
        if (c == ' ' && inQuotes) {
            text += ' ';
            p.skipBlanks = false;  // every blank inside the quotes is the name's
            continue;
        }
        if (ch.terminator) {
            if (c == '?') {
                if (help) conPrint(help);
                redisplayLine();
            }
            if (c == kEscape) refuseEscapeAndReparse();
            return !inQuotes;
        }
        if (c == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (c < 0x20 || c == kDelete) return false;
        text += static_cast<char>(c);
    }
}

/// A file specification in long-names mode: an optional drive ("B:"), then a path as
/// the host takes it; the name part may be a pattern (host/long_names.h).
bool longFileSpecField(Fcb& fcb, FileSpecMarks& marks, const char* help, bool emptyAllowed,
                       bool noWildcards) {
    p.skipBlanks = true;
    fcb.drive = 0;
    std::memset(fcb.name, ' ', sizeof fcb.name);
    std::memset(fcb.ext, ' ', sizeof fcb.ext);
    auto fail = [&marks](const char* message, bool withRule) {
        conPrint(message);
        if (withRule) conPrint(kLongNameRule);
        marks.driveGiven = false;
        marks.localNameGiven = false;
        return false;
    };
    std::string typed;
    if (!readLongName(help, typed)) return fail(kIllegalFileSpec, true);
    std::string_view text = typed;
    if (text.size() >= 2 && text[1] == ':' && fold(text[0]) >= 'A' && fold(text[0]) <= 'Z') {
        const int drive = fold(text[0]) - 64;
        marks.driveGiven = true;
        if (!driveExists(drive)) return fail(kInvalidDrive, false);
        fcb.drive = static_cast<uint8_t>(drive);
        text.remove_prefix(2);
    }
    marks.localNameGiven = !text.empty();
    if (text.empty()) {
        // No name: every file, as an 8.3 field of wildcards is.
        if (!emptyAllowed) return fail(kIllegalFileSpec, true);
        marks.wildcard = true;
        return fcbSetLongName(fcb, "*");
    }
    const std::string_view name = longNamePart(text);
    if (name.empty() || name == "." || name == "..") return fail(kIllegalFileSpec, true);
    if (hasLongWildcard(name)) {
        if (noWildcards) return fail(kWildcardNotAllowed, false);
        marks.wildcard = true;
    }
    if (!fcbSetLongName(fcb, text)) return fail(kIllegalFileSpec, true);
    return true;
}

}  // namespace

// ---- Public operations -------------------------------------------------------------

bool parseKeyword(const KeywordTable& table, const char* help, bool emptyAllowed, uint16_t& value) {
    return runOperation([&] { return parseKeywordField(table, help, emptyAllowed, value); });
}

bool parseFileSpec(Fcb& fcb, FileSpecMarks& marks, const char* help, bool emptyAllowed,
                   bool noWildcards) {
    return runOperation([&] {
        if (sessionFlags.longNames)
            return longFileSpecField(fcb, marks, help, emptyAllowed, noWildcards);
        return fileSpecField(fcb, marks, help, emptyAllowed, noWildcards);
    });
}

bool parseFileSpec(Fcb& fcb, const char* help, bool emptyAllowed, bool noWildcards) {
    FileSpecMarks unused;
    return parseFileSpec(fcb, unused, help, emptyAllowed, noWildcards);
}

bool confirmLine() {
    return runOperation([] { return confirmField(); });
}

bool parseText(char* dest, const char* help, int& length) {
    return runOperation([&] { return textField(dest, help, length); });
}

void startPrompt(const char* prompt) {
    p.activePrompt = prompt ? prompt : "";
    emptyLine();
    if (takeDepth() == 0 || sessionFlags.takeEcho) {
        conPrint("\r\n");
        conPrint(p.activePrompt);
    }
}

CommandChar nextCommandChar() {
    if (operationDepth > 0) return nextChar();
    try {
        return nextChar();
    } catch (const Interrupted&) {
        return {-1, true};
    }
}

int readCommandChar() {
    RawChar raw = readRaw();
    if (raw.c == kCtrlC) {
        noteCtrlC(raw.fromKeyboard);
        if (operationDepth > 0) throw Interrupted{};
        return -1;
    }
    if (raw.fromKeyboard) echoKey(raw.c);
    return raw.c == kTab ? ' ' : raw.c;
}

bool isOrdinaryLineChar(int c) {
    return c >= 0 && c < 128 && c != ' ' && c != kTab && c != kCtrlC && !isLineAction(c);
}

void abandonLine() {
    // Only an error abandons a line that holds a command; a line of blanks is no
    // command at all.
    for (int i = 0; i < p.fillPos; ++i) {
        const int c = p.commandLine[i];
        if (c != ' ' && c != kReturn && c != kLineFeed && c != kFormFeed) {
            ++p.refusedLines;
            break;
        }
    }
    emptyLine();
    if (takeDepth() == 0) {
        conPrint("\r\n");
        conPrint(p.activePrompt);
    }
    throw ReparseRequest{};
}

void reparseLine() {
    p.parsePos = 0;
    p.skipBlanks = true;
    throw ReparseRequest{};
}

void redisplayLine() {
    bool helpMark = p.fillPos > 0 && p.commandLine[p.fillPos - 1] == '?';
    int shown = helpMark ? p.fillPos - 1 : p.fillPos;
    conPrint("\r\n");
    conPrint(p.activePrompt);
    showLineText(0, shown);
    if (helpMark) {
        --p.fillPos;
        --p.charCount;
    }
    p.lineReady = false;
    reparseLine();
}

CommandOutcome commandOutcome(bool completed) {
    if (commandParser.ctrlCTyped) return CommandOutcome::kInterrupted;
    return completed ? CommandOutcome::kSucceeded : CommandOutcome::kFailed;
}

void resetParser() {
    commandParser = CommandParser{};
    operationDepth = 0;
}
