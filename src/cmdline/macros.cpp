#include "cmdline/macros.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "console/console.h"

namespace {

constexpr char kIbmName[] = "IBM";
// The built-in body: a length byte, then five commands each ended by CR.
constexpr char kIbmBody[] =
    "\x4F"
    "set timer on\rset parity mark\rset local-echo on\rset handshake xon\rset flow none\r";
// Besides the text, the array holds the length byte and the closing NUL, hence minus 2: 81 bytes
// give 79, which is 0x4F.
static_assert(sizeof kIbmBody - 2 == 0x4F, "length byte of the built-in body");

constexpr char kTooMany[] = "\r\n?Too many macros";
constexpr char kNullInput[] = "\r\n?Null input not allowed";
constexpr char kNoRoom[] = "\r\n?No room in table for macro";
constexpr char kNoTakeRoom[] = "\r\n?No room in take stack to expand macro";

// One place more than kMaxMacros, for the built-in entry. A redefinition replaces its entry, so
// entryCount can fall behind macroCount + 1.
KeywordEntry entries[kMaxMacros + 1];
int entryCount = 0;
/// Names of user definitions, one after the other; each definition charges its
/// length plus 4 against kMacroNameRoom, so they always fit.
char nameArea[kMacroNameRoom];
int nameAreaUsed = 0;
int freeNameChars = kMacroNameRoom;
/// Each body: a length byte, then the characters.
const char* macroBodies[kMaxMacros + 1];
// Also the number of the newest definition; 0 stays with the built-in body.
int macroCount = 0;
char bodyArea[kMacroBodyRoom];
int bodyFreePos = 0;

bool initialised = false;

void ensureInitialised() {
    if (initialised) return;
    initialised = true;
    entries[0] = KeywordEntry{kIbmName, 0};
    entryCount = 1;
    macroBodies[0] = kIbmBody;
}

void printDecimal(int n) { conPrint(std::to_string(n)); }

/// A body character as SHOW MACROS lists it; `next` is the character after it (-1 at
/// the end). Returns how many characters were used.
int printBodyChar(int c, int next) {
    c &= 0x7F;
    if (c == '\r' && (next & 0x7F) == '\n' && next >= 0) {
        conPrint("\r\n");
        return 2;
    }
    if (c >= 32 && c < 127) {
        conOut(static_cast<char>(c));
        return 1;
    }
    // Three octal digits after a backslash: a lone carriage return (13) shows as \015.
    char octal[5] = {'\\', static_cast<char>('0' + ((c >> 6) & 7)),
                     static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7)), 0};
    conPrint(octal);
    return 1;
}

}  // namespace

void insertKeyword(KeywordEntry* table, int& count, const KeywordEntry& entry) {
    int i = 0;
    for (; i < count; ++i) {
        std::string_view old = table[i].keyword;
        size_t shorter = std::min(old.size(), entry.keyword.size());
        int cmp = 0;
        for (size_t k = 0; k < shorter && cmp == 0; ++k) {
            auto a = static_cast<unsigned char>(entry.keyword[k]);
            auto b = static_cast<unsigned char>(old[k]);
            cmp = a < b ? -1 : a > b ? 1 : 0;
        }
        // Equal over the shorter length, the shorter keyword goes first: "IB" is placed before
        // "IBM".
        if (cmp < 0 || (cmp == 0 && entry.keyword.size() < old.size())) break;
        if (cmp == 0 && entry.keyword.size() == old.size()) {
            table[i] = entry;
            return;
        }
    }
    // Shifts from the end down, so that no entry is overwritten before it has been copied.
    for (int k = count; k > i; --k) table[k] = table[k - 1];
    table[i] = entry;
    ++count;
}

KeywordTable macroTable() {
    ensureInitialised();
    return KeywordTable{entries, entryCount};
}

const char* macroBody(int number, int& length) {
    ensureInitialised();
    if (number < 0 || number > macroCount) {
        length = 0;
        return "";
    }
    const char* b = macroBodies[number];
    // The length byte goes up to 255; without the cast, a length of 200 could come out negative
    // where char is signed.
    length = static_cast<unsigned char>(b[0]);
    return b + 1;
}

// A refusal that printed its own message also returns true, so that defineCommand does not report
// a failure on top of it. The limits are checked before anything is stored, which leaves the
// tables unchanged on refusal.
bool defineMacro(const char* text, int length) {
    ensureInitialised();
    if (macroCount == kMaxMacros) {
        conPrint(kTooMany);
        return true;
    }
    if (length <= 0) return false;
    int p = 0;
    while (p < length && text[p] == ' ') ++p;
    if (p == length) {
        conPrint(kNullInput);
        return true;
    }
    int nameStart = p;
    while (p < length && text[p] != ' ') ++p;
    int nameLength = p - nameStart;
    // The body is everything after the one blank that ends the name.
    int bodyStart = p < length ? p + 1 : p;
    int bodyLength = length - bodyStart;
    // The name test keeps at least one character free: with all 200 free, a name of 195 passes
    // (199) and one of 196 does not. The body needs one place more for its length byte, which
    // cannot hold more than 255.
    if (nameLength + 4 >= freeNameChars || bodyLength + 1 > kMacroBodyRoom - bodyFreePos ||
        bodyLength > 255) {
        conPrint(kNoRoom);
        return true;
    }
    freeNameChars -= nameLength + 4;
    ++macroCount;
    char* body = bodyArea + bodyFreePos;
    body[0] = static_cast<char>(bodyLength);
    for (int k = 0; k < bodyLength; ++k) {
        char c = text[bodyStart + k];
        // "X set a,set b" stores two commands, "set a" and "set b", parted by a carriage return.
        body[1 + k] = c == ',' ? '\r' : c;
    }
    bodyFreePos += bodyLength + 1;
    macroBodies[macroCount] = body;

    // A '$' in a name is an ordinary character: the table keeps each keyword's length,
    // so nothing ends a name early.
    char* name = nameArea + nameAreaUsed;
    for (int k = 0; k < nameLength; ++k) {
        char c = text[nameStart + k];
        // Names are stored in upper case because the keyword parser folds what is typed before it
        // compares.
        name[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    nameAreaUsed += nameLength;
    // The entry's keyword is a view into nameArea, so stored names must stay where they are.
    insertKeyword(entries, entryCount,
                  KeywordEntry{std::string_view(name, static_cast<size_t>(nameLength)),
                               static_cast<uint16_t>(macroCount)});
    return true;
}

CommandOutcome defineCommand() {
    ensureInitialised();
    if (macroCount == kMaxMacros) {
        conPrint(kTooMany);
        return commandOutcome(true);
    }
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, " Specify macro name followed by body of macro ", length))
        return commandOutcome(false);
    return commandOutcome(defineMacro(text, length));
}

CommandOutcome doCommand() {
    uint16_t number = 0;
    if (!parseKeyword(macroTable(), nullptr, false, number)) return commandOutcome(false);
    if (!confirmLine()) return commandOutcome(false);
    if (takeStackFull()) {
        conPrint(kNoTakeRoom);
        return commandOutcome(true);
    }
    // Checked before the push, as is the room in the take stack; in both cases the command still
    // counts as completed.
    if (!chainedPushAllowed()) return commandOutcome(true);
    int length = 0;
    const char* body = macroBody(number, length);
    pushTextSource(body, length, false);
    return commandOutcome(true);
}

CommandOutcome showMacrosCommand() {
    ensureInitialised();
    char text[kCommandLineSize];
    int length = 0;
    if (!parseText(text, " Confirm with carriage return ", length)) return commandOutcome(false);
    // Anything after the blank that ended MACROS is an operand, further blanks
    // included: SHOW MACROS takes none.
    if (length > 0) {
        conPrint(kNotConfirmed);
        return commandOutcome(true);
    }
    for (int i = 0; i < entryCount; ++i) {
        conPrint("\r\n ");
        conPrint(entries[i].keyword);
        conPrint(" = ");
        int bodyLength = 0;
        const char* body = macroBody(entries[i].value, bodyLength);
        for (int k = 0; k < bodyLength;) {
            int next = k + 1 < bodyLength ? static_cast<unsigned char>(body[k + 1]) : -1;
            // Advances by two when a carriage return and line feed were shown as one line break.
            k += printBodyChar(static_cast<unsigned char>(body[k]), next);
        }
    }
    conPrint("\r\nFree space:  name entries ");
    // Counts definitions, not names: defining the same name twice takes two.
    printDecimal(kMaxMacros - macroCount);
    conPrint(", name characters ");
    printDecimal(freeNameChars);
    conPrint(", body characters ");
    printDecimal(kMacroBodyRoom - bodyFreePos);
    conPrint("\r\n");
    return commandOutcome(true);
}

void resetMacros() {
    // Must be cleared before the call below, which otherwise returns at once and leaves the table
    // without the built-in entry.
    initialised = false;
    entryCount = 0;
    nameAreaUsed = 0;
    freeNameChars = kMacroNameRoom;
    macroCount = 0;
    bodyFreePos = 0;
    ensureInitialised();
}
