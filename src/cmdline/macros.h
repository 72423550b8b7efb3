// Macros: DEFINE, DO and SHOW MACROS, with the built-in IBM. Names live in a keyword
// table, so DO matches them with the parser's abbreviation, '?' and ESC rules; bodies
// are stored once and never moved, so a running macro is read where it lies.
#pragma once

#include <cstdint>

#include "cmdline/command_outcome.h"
#include "settings/keyword_table.h"

/// User definitions in all (redefinitions included).
constexpr int kMaxMacros = 20;
/// Bytes of name entries; an entry costs its name's length plus 4.
constexpr int kMacroNameRoom = 200;
/// Characters of user bodies, each body with its length byte.
constexpr int kMacroBodyRoom = 2000;

CommandOutcome defineCommand();
CommandOutcome doCommand();
CommandOutcome showMacrosCommand();

/// DEFINE's work on the text after the command word (as parseText gave it): checks
/// the limits, stores the body (each ',' as a carriage return) and enters the name.
/// Prints its own messages; returns false only for an empty text.
bool defineMacro(const char* text, int length);
/// The macro names, sorted; each value is the macro's number (IBM is 0).
KeywordTable macroTable();
/// The body of macro `number` (its length in `length`), as DO pushes it.
const char* macroBody(int number, int& length);
/// Puts `entry` into the sorted table of `count` entries at `entries`, in its sorted
/// place (a keyword before the longer ones it begins), or in place of the entry with
/// the same keyword. The array must have room for one more entry.
void insertKeyword(KeywordEntry* entries, int& count, const KeywordEntry& entry);
/// Forgets every definition: the start-up state with IBM alone (tests).
void resetMacros();
