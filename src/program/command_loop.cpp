#include "program/command_loop.h"

#include "cmdline/parser.h"
#include "console/console.h"
#include "program/command_table.h"
#include "program/loop_commands.h"
#include "settings/settings.h"

namespace {

bool lastFailed = false;
unsigned refusedLinesSeen = 0;
// The command of the line leaves the outcome of the command before it as it was (EXIT
// and QUIT, and an IF that runs nothing).
bool keepOutcome = false;

// A line the parser refused (an unknown command, a value out of range) was a command
// that failed. The parser drops it and the loop's body starts again on the next line,
// so the refusal is noticed there.
void noteRefusedLines() {
    if (commandParser.refusedLines == refusedLinesSeen) return;
    refusedLinesSeen = commandParser.refusedLines;
    lastFailed = true;
}

// Records the outcome of the command the line ran; EXIT and QUIT keep the outcome of
// the command before them, which is what a script asks about. A line refused inside
// the command (at a prompt of its own) is the command's to report.
CommandOutcome recordOutcome(CommandOutcome outcome) {
    refusedLinesSeen = commandParser.refusedLines;
    if (!keepOutcome) lastFailed = outcome != CommandOutcome::kSucceeded;
    return outcome;
}

// Runs a command's handler and records its outcome.
CommandOutcome runHandler(CommandHandler handler) {
    CommandOutcome outcome = CommandOutcome::kFailed;
    try {
        outcome = runNamedCommand(handler);
    } catch (const ReparseRequest&) {
        throw;  // the line is parsed again, and whatever command it now holds runs afresh
    } catch (...) {
        // Cut short by the end of the keyboard, or by Ctrl-C with debug mode on.
        recordOutcome(CommandOutcome::kFailed);
        throw;
    }
    return recordOutcome(outcome);
}

}  // namespace

bool lastCommandFailed() { return lastFailed; }

CommandOutcome runNamedCommand(CommandHandler handler) {
    keepOutcome = handler == exitCommand;
    return handler();
}

void keepLastOutcome() { keepOutcome = true; }

void setLastCommandFailed(bool failed) {
    lastFailed = failed;
    refusedLinesSeen = commandParser.refusedLines;
}

CommandOutcome runOneCommand() {
    // Everything inside runs again from the start of the line on each re-parse.
    CommandOutcome outcome = promptedParse(currentPrompt, []() {
        noteRefusedLines();
        commandParser.ctrlCTyped = false;
        activeParams.blockCheck = chosenBlockCheck;
        uint16_t value = 0;
        if (!parseKeyword(mainCommandTable.keywords, commandHelpText(), true, value))
            return CommandOutcome::kInterrupted;
        return runHandler(mainCommandTable.handler(value));
    });
    if (outcome == CommandOutcome::kFailed) conPrint(kNotConfirmed);
    return outcome;
}

void commandLoop() {
    while (!(runOneCommand() == CommandOutcome::kSucceeded && sessionFlags.exitRequested)) {
    }
}
