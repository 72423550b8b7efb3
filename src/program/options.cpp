#include "program/options.h"

#include <string_view>

#include "program/loop_commands.h"

const char kUsageText[] =
    "Usage: drovik [OPTION]... [COMMAND[, COMMAND]...]\n"
    "A serial communications program: a terminal on a serial line, file transfer\n"
    "with a partner program, a command language with command files and macros.\n"
    "\n"
    "Options (before the commands):\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "  --line DEVICE    the serial device of port 1, over DROVIK_PORT1\n"
    "  --line2 DEVICE   the serial device of port 2, over DROVIK_PORT2\n"
    "  --transparent    CONNECT shows what the line sends as it is, for devices that\n"
    "                   expect a terminal of today (SET HEATH19-EMULATION OFF)\n"
    "\n"
    "Commands: the other arguments, joined by blanks, are the command tail. Its\n"
    "commands, separated by commas, run as if typed at the prompt; then the program\n"
    "exits. Without them the program prompts; type ? for the list of commands.\n"
    "  drovik 'set speed 115200, connect'\n"
    "  drovik 'send report.txt'\n"
    "At start-up the commands of MSDROVIK.INI run first, when the file is found in\n"
    "the current directory or a directory of PATH.\n"
    "\n"
    "Environment:\n"
    "  DROVIK_PORT1, DROVIK_PORT2  the serial devices of port 1 and port 2\n"
    "                   (default /dev/ttyS0 and /dev/ttyS1)\n"
    "  DROVIK_DRIVES    drive letters and their directories: A=/dir;B=/other\n"
    "                   (default: drive A is the current directory)\n"
    "  DROVIK_PRINTER   where printer output goes: a file, or |command\n"
    "                   (default: the file PRN.TXT)\n"
    "  DROVIK_CONSOLE   ansi: draw the console on this terminal; h19: write the\n"
    "                   Heath-19 byte stream (default: ansi on a terminal, else h19)\n"
    "  DROVIK_DOS       1: behave as under MS-DOS 1; empty or 0: MS-DOS 2 and later\n"
    "  COMSPEC, SHELL   the command interpreter of PUSH and RUN (default /bin/sh)\n"
    "  PATH             where TAKE, RUN and MSDROVIK.INI look for files\n"
    "\n"
    "Exit status:\n"
    "  0       ended by EXIT, QUIT or BYE, and the last command succeeded\n"
    "  1       the last command failed, or its transfer failed or was interrupted\n"
    "  2       a bad option or environment value; nothing ran\n"
    "  128+N   ended by signal N\n";

namespace {

/// The options that take a value, and where it goes.
struct ValueOption {
    std::string_view name;
    std::string ProgramOptions::*value;
};
constexpr ValueOption kValueOptions[] = {
    {"--line", &ProgramOptions::line1},
    {"--line2", &ProgramOptions::line2},
};

}  // namespace

ProgramOptions parseOptions(int argc, const char* const* argv) {
    ProgramOptions options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--transparent") {
            options.transparent = true;
            continue;
        }
        const std::string_view name = arg.substr(0, arg.find('='));
        const ValueOption* known = nullptr;
        for (const ValueOption& o : kValueOptions)
            if (o.name == name) known = &o;
        if (!known) {
            options.error = "unknown option '" + std::string(arg) + "'";
            break;
        }
        std::string_view value;
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        }
        if (value.empty()) {
            options.error = "option '" + std::string(name) + "' needs a device";
            break;
        }
        options.*known->value = value;
    }
    options.tailStart = i;
    return options;
}

std::string versionLine() {
    // The version as VERSION prints it, without the blank before it and the line end.
    std::string_view text = kVersionText;
    const size_t start = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of("\r\n");
    return std::string(text.substr(start, end + 1 - start));
}
