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

#include "cmdline/command_outcome.h"
#include "host/fcb.h"
#include "settings/keyword_table.h"

/// Thrown by abandonLine/reparseLine/redisplayLine; caught only by promptedParse.
struct ReparseRequest {};
/// Thrown when the keyboard has gone (end of input); the program then ends.
struct KeyboardClosedError {};
/// Thrown where the program must end at once (Ctrl-C read with debug mode on);
/// runProgram catches it and ends through exitProgram.
struct EndProgramRequest {};

constexpr int kCommandLineSize = 128;

/// Parser state (one instance).
///
/// Line length: commandLine never holds more than kCommandLineSize characters. The
/// characters of the line itself take at most kCommandLineSize - 1 places, so that
/// there is always room for the action character (CR, LF, FF, '?', ESC) or editing
/// key that follows them. When the line is full, a further ordinary key is refused
/// with a beep (neither stored nor echoed); editing keys and action characters still
/// work, and completions append only what fits. A command-source line that runs past
/// the limit is never run cut short: its excess characters are dropped while it is
/// read, and when its end arrives the whole line is dropped with
/// "\r\n?Command line too long" and reading goes on with the source's next line.
struct CommandParser {
    char commandLine[kCommandLineSize];
    int fillPos = 0;
    int parsePos = 0;
    int fieldStart = 0;
    int charCount = 0;
    bool lineReady = false;
    bool skipBlanks = true;
    const char* activePrompt = "";
    bool noEcho = false;          ///< keyboard characters are read without echo (password entry)
    bool sourceOverflow = false;  ///< the command-source line being read ran past the limit
    unsigned refusedLines = 0;    ///< lines abandoned after an error (more than blanks on them)
    /// A Ctrl-C was read from the command line since the command began (the command
    /// loop clears it before each command).
    bool ctrlCTyped = false;
    /// The keyboard is no terminal (commands piped in): a line feed from it ends the
    /// line as a carriage return does, and one right after a carriage return is
    /// dropped, as in a command file. Off, a line feed is the key Ctrl-J.
    bool lineFeedEndsKeyboardLine = false;
    bool keyboardAfterReturn = false;  ///< the last key read was a carriage return
};
extern CommandParser commandParser;

/// What the command loop prints after a command that failed, and a few commands that
/// refuse an operand themselves.
inline constexpr char kNotConfirmed[] = "\r\n?Not confirmed";
/// A line that does not fit the command line (or a command tail, or a line built for
/// another program).
inline constexpr char kLineTooLong[] = "\r\n?Command line too long";

/// A character of the line with its terminator mark (nextCommandChar). After a
/// Ctrl-C read outside a COMND operation, c is -1 (marked as a terminator).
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
/// Empties the line, prints "\r\n" and the prompt (unless a command source is active
/// and take-echo is off) and makes the point after it the restart point.
void startPrompt(const char* prompt);
/// startPrompt(prompt), then runs `body` until it finishes without a re-parse; each
/// re-parse runs `body` again on the line as it then stands. A handler's sub-prompt
/// (a further line) is a promptedParse of its own inside the outer body; every parse
/// of the sub-prompt's line belongs inside its body, since a re-parse thrown after it
/// has returned would re-run the outer body on the sub-prompt's line.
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

/// The next character of the line; reads a chunk first when needed. For handlers that
/// read their operand themselves; returns c = -1 after Ctrl-C.
CommandChar nextCommandChar();
/// One raw character from the top command source or the keyboard, echoed (unless
/// noEcho), TAB delivered as a blank; returns -1 after Ctrl-C (which it has shown as
/// its blank echo and "^C", and recorded in ctrlCTyped). A Ctrl-C typed with debug
/// mode on shows "^C" alone and throws EndProgramRequest; a closed keyboard throws
/// KeyboardClosedError.
int readCommandChar();
/// True when the line hands `c` over as an ordinary character: no blank, no character
/// that ends a field or the line ('?', ESC, carriage return, line feed, form feed), no
/// editing key and no Ctrl-C. These are the characters SET ESCAPE takes.
bool isOrdinaryLineChar(int c);
/// Drops the line and resumes at the restart point with an empty line; "\r\n" and the
/// prompt are printed only when no command source is active. A line that held more
/// than blanks counts in refusedLines.
[[noreturn]] void abandonLine();
/// Keeps the line and parses it again from its start.
[[noreturn]] void reparseLine();
/// After help output: shows "\r\n", the prompt and the line before the '?', takes
/// the '?' off the line and parses it again.
[[noreturn]] void redisplayLine();
/// The outcome of a command whose handler ran to its end (`completed`) or gave up:
/// interrupted when a Ctrl-C was read from its line, whatever the handler did next.
CommandOutcome commandOutcome(bool completed);
/// Puts the parser back to its start-up state (an empty line, echo on); for tests.
void resetParser();
