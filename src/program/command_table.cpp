/*
 * Turns plain lists of keyword and handler pairs into the three command tables, at compile time,
 * and makes the main help text from the same lists. The main and extension lists are merged in
 * sorted order for matching, but stay apart for the help. A keyword's value is its row in the
 * table, and the same row of the handler array holds its function, so the value the parser returns
 * leads straight to the handler. The lists must stay sorted, because the merge relies on it.
 */
#include "program/command_table.h"

#include <array>
#include <cstddef>
#include <string>

#include "cmdline/macros.h"
#include "cmdline/take.h"
#include "commands/set_command.h"
#include "commands/status.h"
#include "local/attach.h"
#include "local/local_commands.h"
#include "local/run_program.h"
#include "program/if_command.h"
#include "program/loop_commands.h"
#include "terminal/connect.h"
#include "terminal/script_commands.h"
#include "terminal/session_log.h"
#include "transfer/client.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/server.h"

namespace {

// Name and function sit side by side here so that they cannot drift apart; build splits them
// later.
struct CommandEntry {
    std::string_view keyword;
    CommandHandler handler;
};

// Each list is sorted in byte order, a keyword before the longer ones it begins.
constexpr CommandEntry kMainCommands[] = {
    {"BYE", byeCommand},         {"C", connectCommand},       {"CLEAR", clearCommand},
    {"CLOSE", closeCommand},     {"CONNECT", connectCommand}, {"CWD", cwdCommand},
    {"DEFINE", defineCommand},   {"DELETE", deleteCommand},   {"DIRECTORY", directoryCommand},
    {"DO", doCommand},           {"EXIT", exitCommand},       {"FINISH", finishCommand},
    {"GET", getCommand},         {"HELP", helpCommand},       {"LOCAL", localCommand},
    {"LOG", logCommand},         {"LOGOUT", logoutCommand},   {"PUSH", pushCommand},
    {"QUIT", exitCommand},       {"RECEIVE", receiveCommand}, {"REMOTE", remoteCommand},
    {"RUN", runCommand},         {"SEND", sendCommand},       {"SERVER", serverCommand},
    {"SET", setCommand},         {"SHOW", showCommand},       {"SPACE", spaceCommand},
    {"STATUS", statusCommand},   {"TAKE", takeCommand},       {"TYPE", typeCommand},
    {"VERSION", versionCommand},
};
// Adding or removing a plain command stops the build until this count is changed with it.
static_assert(std::size(kMainCommands) == 31);

// The extensions, listed in a row of their own after the plain commands. Each begins
// with letters no plain command begins with, so that no abbreviation of a plain
// command changes its meaning.
constexpr CommandEntry kExtensionCommands[] = {
    {"ATTACH", attachCommand},
    {"IF", ifCommand},
    {"INPUT", inputCommand},
    {"OUTPUT", outputCommand},
};

/// The two sorted lists as one, in byte order: the table the prompt's keyword is
/// matched against.
template <size_t N, size_t M>
constexpr std::array<CommandEntry, N + M> merged(const CommandEntry (&a)[N],
                                                 const CommandEntry (&b)[M]) {
    std::array<CommandEntry, N + M> all{};
    size_t i = 0, j = 0;
    // An ordinary merge: the smaller head goes next, and once one list is used up the other
    // supplies the rest. Both bounds are tested before a head is read. ATTACH comes out ahead of
    // BYE, and IF and INPUT fall between HELP and LOCAL.
    for (CommandEntry& e : all)
        e = j == M || (i < N && a[i].keyword < b[j].keyword) ? a[i++] : b[j++];
    return all;
}

constexpr auto kPromptCommands = merged(kMainCommands, kExtensionCommands);

constexpr CommandEntry kLocalCommands[] = {
    {"CWD", cwdCommand},   {"DELETE", deleteCommand}, {"DIRECTORY", directoryCommand},
    {"PUSH", pushCommand}, {"RUN", runCommand},       {"SPACE", spaceCommand},
    {"TYPE", typeCommand},
};

constexpr CommandEntry kShowCommands[] = {
    {"KEY", showKeyCommand},
    {"MACROS", showMacrosCommand},
};

// Two parallel arrays: row i of one belongs to row i of the other.
template <size_t N>
struct BuiltTable {
    KeywordEntry keywords[N];
    CommandHandler handlers[N];
};

// A pointer carries no length, so N must be given and must not exceed the entries behind it. This
// form serves the merged std::array.
template <size_t N>
constexpr BuiltTable<N> build(const CommandEntry* entries) {
    BuiltTable<N> t{};
    for (size_t i = 0; i < N; ++i) {
        // The keyword's value is its row, which is what finds the handler again.
        t.keywords[i] = KeywordEntry{entries[i].keyword, static_cast<uint16_t>(i)};
        t.handlers[i] = entries[i].handler;
    }
    return t;
}

// Takes N from the array itself. The address of the first entry is a plain pointer, so the call
// goes to the form above and not back to this one.
template <size_t N>
constexpr BuiltTable<N> build(const CommandEntry (&entries)[N]) {
    return build<N>(&entries[0]);
}

constexpr BuiltTable<kPromptCommands.size()> kMain =
    build<kPromptCommands.size()>(kPromptCommands.data());
constexpr BuiltTable<std::size(kLocalCommands)> kLocal = build(kLocalCommands);
constexpr BuiltTable<std::size(kShowCommands)> kShow = build(kShowCommands);

// The tables passed in are constants at namespace scope, so their arrays last as long as the
// program.
template <size_t N>
constexpr CommandTable tableOf(const BuiltTable<N>& t) {
    return CommandTable{KeywordTable{t.keywords, static_cast<int>(N)}, t.handlers};
}

// The keywords of `entries`, four to a row.
template <size_t N>
void appendRows(std::string& text, const CommandEntry (&entries)[N]) {
    // Must exceed the longest keyword: the padding is an unsigned difference, and a longer word
    // would make it wrap to a huge count. DIRECTORY, with 9 letters, gets 6 blanks.
    constexpr size_t kColumn = 15;
    int inRow = 0;
    for (const CommandEntry& e : entries) {
        // Skipped before it is counted, so the row still gets four words.
        if (e.keyword == "C") continue;  // CONNECT's one-letter form is not listed
        text += e.keyword;
        text.append(kColumn - e.keyword.size(), ' ');
        if (++inRow == 4) {
            text += "\r\n";
            inRow = 0;
        }
    }
    // Closes a row left short. The 30 plain commands listed fill seven rows and leave two words,
    // and the extensions must start on a new line.
    if (inRow != 0) text += "\r\n";
}

std::string buildHelpText() {
    std::string text = "\r\n";
    appendRows(text, kMainCommands);
    appendRows(text, kExtensionCommands);
    return text;
}

}  // namespace

const CommandTable mainCommandTable = tableOf(kMain);
const CommandTable localCommandTable = tableOf(kLocal);
const CommandTable showCommandTable = tableOf(kShow);

const char* commandHelpText() {
    // Built on the first call and never changed, so the pointer returned stays valid for later
    // calls.
    static const std::string text = buildHelpText();
    return text.c_str();
}

// Written by hand, not made from kLocalCommands: a command added there needs its line here too.
const char localHelpText[] =
    "\r\nCWD path"
    "\r\nDELETE file"
    "\r\nDIRECTORY [filespec]"
    "\r\nSPACE remaining on current disk"
    "\r\nRUN program"
    "\r\nPUSH to command interpreter"
    "\r\nTYPE local file";
