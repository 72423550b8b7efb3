/*
 * Runs other programs on the user's own terminal. A typed line goes through runLine, which splits
 * it into arguments or refuses it, and the resulting argv goes to runOnTerminal; PUSH takes the
 * same path with the interpreter alone. Failures of the program itself are shown as messages and
 * still count as success, so false reaches commandOutcome only when parsing or confirming the line
 * fails.
 */
#include "local/run_program.h"

#include <string>
#include <vector>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "console/console.h"
#include "host/process.h"
#include "host/system.h"
#include "local/command_lines.h"
#include "local/messages.h"

namespace {

/// Runs `argv` on the user's terminal, handed over for the time it runs and taken back
/// (raw again, the screen model in step with the host screen) afterwards. With
/// `reportEnd` an end other than exit status 0 is reported.
void runOnTerminal(const std::vector<std::string>& argv, bool reportEnd) {
    const std::string path = findOnPath(argv[0]);
    if (path.empty()) {
        conPrint(local_text::kUnableToExecute);
        return;
    }
    // The lookup comes first, so an unknown name leaves the terminal untouched. From here until
    // consoleResume the terminal is the program's, so messages wait until after it.
    consoleSuspend();
    const ProcessOutcome outcome = runProcess(path, argv);
    consoleResume();
    switch (outcome.kind) {
        case ProcessOutcome::Kind::kNotStarted:
            conPrint(local_text::kUnableToExecute);
            break;
        case ProcessOutcome::Kind::kExited:
            if (reportEnd && outcome.value != 0) {
                conPrint(local_text::kExitStatus);
                conPrint(std::to_string(outcome.value));
            }
            break;
        case ProcessOutcome::Kind::kSignalled:
            if (reportEnd) {
                conPrint(local_text::kEndedBySignal);
                conPrint(std::to_string(outcome.value));
            }
            break;
    }
}

}  // namespace

bool runCommandLine(const char* text, int n) {
    // The length is passed along, so a NUL in the text reaches runLine and is refused there
    // instead of ending the text early.
    const CommandLine line = runLine(std::string_view(text, static_cast<size_t>(n)));
    if (line.result != LineResult::kOk) {
        conPrint(refusalMessage(line.result));
        return true;
    }
    conPrint("\r\n");
    runOnTerminal(line.argv, true);
    return true;
}

bool runCommandInterpreter() {
    conPrint("\r\n");
    // An interactive shell usually ends with the status of its last command, which says nothing
    // about PUSH, so only a failure to start is reported.
    runOnTerminal({comspecValue}, false);
    return true;
}

CommandOutcome runCommand() {
    if (dosMajorVersion == 0) {
        conPrint(local_text::kDos2Only);
        return commandOutcome(true);
    }
    char commandBuffer[kCommandLineSize];
    int length = 0;
    if (!parseText(commandBuffer, local_text::kFileHelp, length)) return commandOutcome(false);
    if (length == 0) {
        conPrint(local_text::kMustSpecifyProgram);
        return commandOutcome(true);
    }
    return commandOutcome(runCommandLine(commandBuffer, length));
}

CommandOutcome pushCommand() {
    if (dosMajorVersion == 0) {
        conPrint(local_text::kDos2Only);
        return commandOutcome(true);
    }
    if (!confirmLine()) return commandOutcome(false);
    return commandOutcome(runCommandInterpreter());
}
