/*
 * Parses a condition and a command keyword, then either hands control to that command's handler,
 * which parses its own operands, or swallows the rest of the line as text.
 */
#include "program/if_command.h"

#include <cstdint>

#include "cmdline/parser.h"
#include "program/command_loop.h"
#include "program/command_table.h"

namespace {

enum Condition : uint16_t { kFailure, kSuccess };
constexpr KeywordEntry kConditionEntries[] = {
    {"FAILURE", kFailure},
    {"SUCCESS", kSuccess},
};
constexpr KeywordTable kConditionTable = makeKeywordTable(kConditionEntries);

constexpr char kSkippedHelp[] = " Operands of the command ";

}  // namespace

CommandOutcome ifCommand() {
    uint16_t condition = 0;
    if (!parseKeyword(kConditionTable, nullptr, false, condition)) return commandOutcome(false);
    uint16_t command = 0;
    if (!parseKeyword(mainCommandTable.keywords, commandHelpText(), false, command))
        return commandOutcome(false);
    // Both sides say "failure": IF SUCCESS after a success compares false with false, so it holds.
    const bool holds = (condition == kFailure) == lastCommandFailed();
    if (holds) return runNamedCommand(mainCommandTable.handler(command));
    // The command does not run, so nothing parses its operands: they are passed over
    // as text.
    char rest[kCommandLineSize];
    int length = 0;
    if (!parseText(rest, kSkippedHelp, length)) return commandOutcome(false);
    // The success returned next concerns only the skipping; a following IF must still see the
    // earlier command's outcome.
    keepLastOutcome();
    return CommandOutcome::kSucceeded;
}
