// COMND, the command parser. It owns the command line: it reads characters from the
// keyboard or the active command source, echoes and edits the line, answers '?' with
// help and ESC with completion, and reports syntax errors itself.
//
// Re-parse design: a line edit, help output or a completion does not patch the parse
// in progress. It throws ReparseRequest, which unwinds every handler and parser call
// up to the innermost promptedParse(), and that runs its body again on the line as it
// now stands. Handlers therefore act only after their whole line is confirmed.
#pragma once

#include <cstdint>

#include "command/keyword_table.h"
#include "host/fcb.h"

/// Thrown by abandonLine/reparseLine/redisplayLine; caught only by promptedParse.
struct ReparseRequest {};
/// Thrown when the keyboard has gone (end of input); the program then ends.
struct KeyboardClosedError {};
/// Thrown where the program must end at once (Ctrl-C read with debug mode on);
/// runProgram catches it and ends through exitProgram.
struct EndProgramRequest {};

constexpr int kCommandLineSize = 128;

/// Parser state (one instance).
struct CommandParser {
    char commandLine[kCommandLineSize];
    int fillPos = 0;
    int parsePos = 0;
    int fieldStart = 0;
    int charCount = 0;
    bool lineReady = false;
    bool skipBlanks = true;
    const char* activePrompt = "";
    bool noEcho = false;  ///< keyboard characters are read without echo (password entry)
};
extern CommandParser commandParser;

/// A character of the line with its terminator mark (nextCommandChar).
struct CommandChar {
    int c;
    bool terminator;
};

/// parseKeyword: success with the entry's value; failure only after Ctrl-C.
/// `help` is printed for '?' as the field's first character; nullptr lists the keywords.
bool parseKeyword(const KeywordTable& table, const char* help, bool emptyAllowed, uint16_t& value);
/// parseFileSpec: fills drive, name and extension of `fcb` and the marks of
/// transferState; failure after an error message or Ctrl-C.
bool parseFileSpec(Fcb& fcb, const char* help, bool emptyAllowed, bool noWildcards);
/// confirmLine: success when the line ends here.
bool confirmLine();
/// parseText: the rest of the line into `dest` (room for 128), length 0..127 in
/// `length`; nothing is added after the text. Failure only after Ctrl-C.
bool parseText(char* dest, const char* help, int& length);
/// COMND by function code (1 keyword, 2 file spec, 4 confirm, 5 text); any other code
/// prints "\r\n?Program error   Invalid COMND call" and fails.
bool comnd(int code);

/// Empties the line, prints "\r\n" and the prompt (unless a command source is active
/// and take-echo is off) and makes the point after it the restart point.
void startPrompt(const char* prompt);
/// startPrompt(prompt), then runs `body` until it finishes without a re-parse; each
/// re-parse runs `body` again on the line as it then stands.
template <class Body>
auto promptedParse(const char* prompt, Body body) -> decltype(body()) {
    startPrompt(prompt);
    for (;;) {
        try {
            return body();
        } catch (const ReparseRequest&) {
        }
    }
}

/// The next character of the line; reads a chunk first when needed.
CommandChar nextCommandChar();
/// One raw character from the top command source or the keyboard, echoed; returns -1
/// after Ctrl-C (which it has shown as "^C" and recorded in interruptKey).
int readCommandChar();
[[noreturn]] void abandonLine();
[[noreturn]] void reparseLine();
[[noreturn]] void redisplayLine();
/// Puts the parser back to its start-up state (an empty line, echo on); for tests.
void resetParser();
