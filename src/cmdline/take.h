// Command sources: command files (TAKE), the initialisation file, the program's
// arguments and macro bodies, on a stack of at most five. While the stack is not
// empty, the parser reads its characters from the top source instead of the keyboard.
#pragma once

#include <cstdint>
#include <string>

#include "cmdline/command_outcome.h"

constexpr int kMaxTakeDepth = 5;
/// The initialisation file run at start-up.
inline constexpr char kInitFileName[] = "MSDROVIK.INI";
/// Room of one source's buffer: a 128-byte load of a file, or the copied text of the
/// program's arguments.
constexpr int kSourceBufferSize = 128;
/// A command source that, once ended, is pushed again straight away by its own last
/// line (a macro whose last command DOes itself, a file whose unfinished last line
/// TAKEs itself) would run for ever without reading the keyboard. After this many
/// such pushes in a row the next one is refused with kEndlessSourceMessage.
constexpr int kMaxChainedPushes = 1000;
extern const char kEndlessSourceMessage[];

/// Number of active sources, 0..5. (The parser asks this before each read; an answer
/// of 0 means the keyboard is read next, which ends any run of chained pushes.)
int takeDepth();
/// True when all five places are taken. Unlike takeDepth() it is no sign of a coming
/// keyboard read, so a handler uses this one for its own check.
bool takeStackFull();
/// Pushes an in-memory source. With `copy` the text (at most 128 characters) is copied
/// into the source's own buffer (the start-up arguments); otherwise it is read where it
/// lies (a macro body, which never moves). The caller checks takeDepth() first.
void pushTextSource(const char* text, int length, bool copy);
/// The next character of the top source, with the source rules applied: Ctrl-Z ends
/// the source; a line feed after a carriage return is dropped and a line feed alone
/// ends the line as a carriage return does; ';' starts a comment up to the end of the
/// line; each source ends with a carriage return; with take-echo the characters are
/// echoed. Called only while takeDepth() is above 0. Once the program has been asked
/// to end (SIGTERM, SIGHUP) it throws KeyboardClosedError instead: no further command
/// of a source runs.
int readTakeChar();
/// Pushes the initialisation file MSDROVIK.INI when it can be found (silent otherwise)
/// and is the user's own, writable by no one else; a file found that is not is not
/// run, and one line says why. It is looked for as findOnPath looks (under MS-DOS 1 on
/// the default drive), and where none is found there, in userConfigDirectory.
void pushInitFile();
/// The host path under which `name` exists: the name itself, else (when it names no
/// directory) in each directory of PATH in turn; empty when there is none. With
/// `anyCase` a file whose name differs only in the case of its letters also counts.
std::string findOnPath(const std::string& name, bool anyCase = false);
/// TAKE command handler.
CommandOutcome takeCommand();

/// False, after kEndlessSourceMessage, when a push now would go on a run of chained
/// pushes that has reached kMaxChainedPushes (see there). TAKE and DO ask it.
bool chainedPushAllowed();
/// Closes every source and forgets the chained-push count (tests; the program's end
/// leaves open files to the system).
void resetCommandSources();
