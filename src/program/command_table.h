// The command tables of the loop: every command keyword with the handler it runs.
// This is the only code that names every handler; it stays out of the parser's file
// so that a handler including the parser does not include every other handler.
#pragma once

#include <cstdint>

#include "cmdline/command_outcome.h"
#include "settings/keyword_table.h"

/// A command handler: parses its own operands from the current line, acts, and
/// returns what became of the command.
using CommandHandler = CommandOutcome (*)();

/// A keyword table whose values index the handlers.
struct CommandTable {
    KeywordTable keywords;
    const CommandHandler* handlers;
    CommandHandler handler(uint16_t value) const { return handlers[value]; }
};

/// The 31 commands at the prompt (C is CONNECT's handler under a keyword of its own),
/// and the extensions ATTACH, IF, INPUT and OUTPUT among them in their sorted places.
extern const CommandTable mainCommandTable;
/// LOCAL's commands: CWD, DELETE, DIRECTORY, PUSH, RUN, SPACE, TYPE.
extern const CommandTable localCommandTable;
/// SHOW's topics: KEY and MACROS.
extern const CommandTable showCommandTable;

/// "\r\n", then the main keywords but C, four to a row, each padded to 15 characters,
/// each row ended by "\r\n", then the extensions in a row of their own the same way
/// (NUL-terminated).
const char* commandHelpText();
/// LOCAL's help: one line per local command.
extern const char localHelpText[];
