#include "program/startup.h"

#include <cstdio>
#include <cstring>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "commands/set_command.h"
#include "console/console.h"
#include "console/host_terminal.h"
#include "console/keyboard.h"
#include "host/drives.h"
#include "host/system.h"
#include "line/serial_port.h"
#include "packet/transfer.h"
#include "program/command_loop.h"
#include "program/loop_commands.h"
#include "program/options.h"
#include "program/startup_checks.h"
#include "settings/port_line.h"
#include "settings/settings.h"
#include "terminal/session_log.h"
#include "transfer/transfer_common.h"

namespace {

constexpr char kInternalErrorMessage[] = "\r\n?Internal error, the program ends";

/// The end of every way out; exit status `status`.
[[noreturn]] void endProgram(int status);

constexpr char kAppendedExit[] = "\rexit\r";
constexpr int kAppendedLength = 6;

// The text source of the tail is copied into the source's own buffer, so the text
// built here need only live until the push.
void startUp(int argc, char** argv, const ProgramOptions& options) {
    consoleStart();
    // Piped commands end their lines as a Linux text does.
    commandParser.lineFeedEndsKeyboardLine = !keyboardIsTerminal();
    // Nothing before the machine name, so that the banner reads as one line.
    conPrint(kMachineName);
    conPrint(kVersionText);
    conPrint("Type ? for help\r\n");
    initDrives();
    loadSystemValues();
    sessionFlags.longNames = options.longNames || longNamesFromEnvironment ? 1 : 0;
    ensurePortSpeed();
    checkDiskDrives();
    startupDrive = static_cast<uint8_t>(currentDrive());
    defaultDrive = startupDrive;
    initPortController();
    serverFileCommands = options.serverCommands;
    // The options' settings come before any command, so a SET in the initialisation
    // file or the tail still has the last word. They were checked before the banner.
    for (const OptionSetting& setting : options.settings)
        applySetting(setting.keyword, setting.value);
    hostSwitches.reconnect = options.reconnect ? 1 : 0;
    hostSwitches.logTimestamps = options.logTimestamps ? 1 : 0;
    hostSwitches.logAppend = options.logAppend ? 1 : 0;
    // The tail first, the initialisation file on top of it: the file runs first.
    pushCommandTail(commandTail(argc, argv, options.tailStart), !options.interactive);
    pushInitFile();
}

// What happens before the banner: --help, --version and the devices the options
// name, then the checks of the environment. Returns the exit status when the program
// ends here, -1 when it goes on. Usage errors are one line on the standard error.
int beforeTheBanner(const ProgramOptions& options) {
    if (!options.error.empty()) {
        std::fprintf(stderr, "drovik: %s; drovik --help lists the options\n",
                     options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", versionLine().c_str());
        return 0;
    }
    // The options stand over the environment: the serial driver reads these.
    if (!options.line1.empty()) setEnvironmentValue("DROVIK_PORT1", options.line1.c_str());
    if (!options.line2.empty()) setEnvironmentValue("DROVIK_PORT2", options.line2.c_str());
    const std::string fault = environmentFault();
    if (!fault.empty()) {
        std::fprintf(stderr, "drovik: %s\n", fault.c_str());
        return 2;
    }
    return -1;
}

// The exit status of a program that ends by EXIT, QUIT, BYE, the end of its input,
// Ctrl-C with debug mode on or SIGTERM/SIGHUP: 128 + the signal that asked it to end,
// else 1 when the last command failed (or the program was broken off), else 0.
int exitStatus() {
    if (const int terminating = hostTerminalTerminateSignal()) return 128 + terminating;
    return lastCommandFailed() ? 1 : 0;
}

}  // namespace

std::string commandTail(int argc, char** argv, int first) {
    std::string tail;
    for (int i = first; i < argc; ++i) {
        if (i > first) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

void pushCommandTail(const std::string& tail, bool thenExit) {
    size_t start = tail.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    char text[kSourceBufferSize];
    int length = 0;
    size_t tailLength = tail.size() - start;
    if (tailLength > static_cast<size_t>(kMaxCommandTail)) {
        // Running a cut tail could run a command other than the one given; run none.
        conPrint(kLineTooLong);
        setLastCommandFailed(true);
    } else {
        for (size_t i = start; i < tail.size(); ++i)
            text[length++] = tail[i] == ',' ? '\r' : tail[i];
    }
    // Without the EXIT the source's end ends the last command, and the keyboard takes
    // over.
    if (thenExit) {
        std::memcpy(text + length, kAppendedExit, kAppendedLength);
        length += kAppendedLength;
    }
    if (length > 0) pushTextSource(text, length, true);
}

int runProgram(int argc, char** argv) {
    const ProgramOptions options = parseOptions(argc, argv);
    if (const int status = beforeTheBanner(options); status >= 0) return status;
    try {
        startUp(argc, argv, options);
        commandLoop();
    } catch (const KeyboardClosedError&) {
        // The keyboard has gone: end as after EXIT, without a message.
    } catch (const EndProgramRequest&) {
        // Ctrl-C with debug mode on: the program is broken off, not ended by EXIT.
        setLastCommandFailed(true);
    } catch (...) {
        // Nothing is meant to get here; should anything, the program still ends the
        // orderly way, with the log written out and the line and console given back.
        conPrint(kInternalErrorMessage);
        endProgram(1);
    }
    exitProgram();
}

void exitProgram() { endProgram(exitStatus()); }

namespace {

void endProgram(int status) {
    // Every way out writes what the session log still holds and closes it, before
    // anything else can go wrong. The ways out by a command (EXIT, QUIT, BYE, the
    // EXIT after the command tail) say so; the others (the end of the keyboard, a
    // signal, Ctrl-C in debug mode, an internal error) close it silently.
    closeLog(sessionFlags.exitRequested ? LogCloseNotice::kAnnounced : LogCloseNotice::kSilent);
    serialClose();
    serialReleaseAll();
    selectDrive(startupDrive);
    consoleStop();
    endProcess(status);
}

}  // namespace
