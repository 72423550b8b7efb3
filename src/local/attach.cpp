/*
 * Turns the typed tail of a command into an argument list, lends the open line to that program and
 * maps how it ended to a command outcome. Control runs from attachCommand, which parses and
 * refuses bad input, through runOnLine, which brackets the run with lending and taking back, to
 * reportEnd, which prints the result. Lending and console suspension must be undone in the same
 * call, before anything is reported.
 */
#include "local/attach.h"

#include <string>
#include <string_view>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "console/console.h"
#include "host/process.h"
#include "host/system.h"
#include "line/serial_lend.h"
#include "line/serial_port.h"
#include "local/command_lines.h"
#include "local/messages.h"
#include "machine/line_notice.h"

namespace {

constexpr char kAttachHelp[] = " Program to run on the line, and its arguments ";
constexpr char kTelnetLine[] =
    "\r\n?ATTACH needs a device, tcp: or listen: line; an rfc2217: line speaks telnet";

/// What the program's end says: nothing for exit status 0, else RUN's message. True
/// when it ended with status 0.
bool reportEnd(const ProcessOutcome& outcome) {
    // An exit status of 3 prints kExitStatus and then 3; a program that never started has no
    // number to show, so that case returns early.
    switch (outcome.kind) {
        case ProcessOutcome::Kind::kNotStarted:
            conPrint(local_text::kUnableToExecute);
            return false;
        case ProcessOutcome::Kind::kExited:
            if (outcome.value == 0) return true;
            conPrint(local_text::kExitStatus);
            break;
        case ProcessOutcome::Kind::kSignalled:
            conPrint(local_text::kEndedBySignal);
            break;
    }
    conPrint(std::to_string(outcome.value));
    return false;
}

/// Runs `argv` on the line; false after a message when it did not run and end well.
bool runOnLine(const std::vector<std::string>& argv) {
    // Looked up before the line is lent, so a mistyped name leaves the line alone. argv[0] exists
    // because programLine gives kOk only with at least one word.
    const std::string path = findOnPath(argv[0]);
    if (path.empty()) {
        conPrint(local_text::kUnableToExecute);
        return false;
    }
    int lineFd = -1;
    char why[kOpenMessageSize];
    LineNotes notes;
    tellEndedConnection();
    const LendResult lent = serialLendLine(&lineFd, why, sizeof why, notes);
    // Told before the result is examined, so the notes also appear when lending failed.
    tellLineNotes(notes);
    switch (lent) {
        case LendResult::kLent:
            break;
        case LendResult::kNotOpened:
            conPrint(why);
            return false;
        case LendResult::kTelnet:
            conPrint(kTelnetLine);
            return false;
    }
    conPrint("\r\n");
    consoleSuspend();
    const ProcessOutcome outcome = runProcessOnLine(path, argv, lineFd);
    consoleResume();
    // Reached for every outcome, even kNotStarted; a return added above would leave the line lent
    // and the console suspended.
    serialTakeLineBack();
    return reportEnd(outcome);
}

}  // namespace

CommandOutcome attachCommand() {
    if (dosMajorVersion == 0) {
        conPrint(local_text::kDos2Only);
        return commandOutcome(true);
    }
    char typed[kCommandLineSize];
    int length = 0;
    if (!parseText(typed, kAttachHelp, length)) return commandOutcome(false);
    // The explicit length keeps an embedded NUL in view, so programLine can refuse it instead of
    // the text being cut there.
    const CommandLine line = programLine(std::string_view(typed, static_cast<size_t>(length)));
    if (line.result == LineResult::kNoProgram) {
        conPrint(local_text::kMustSpecifyProgram);
        return commandOutcome(true);
    }
    if (line.result != LineResult::kOk) {
        conPrint(refusalMessage(line.result));
        return CommandOutcome::kEndedShort;
    }
    return runOnLine(line.argv) ? CommandOutcome::kSucceeded : CommandOutcome::kEndedShort;
}
