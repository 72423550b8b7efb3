/*
 * Turns the arguments before the command tail into a ProgramOptions, driven by one table of rows.
 * OptionReader walks argv with a single index: an argument is split into option and value, its row
 * is looked up, and use() carries out what the row describes. Flags and texts are stored directly,
 * while settings are checked here and only collected, to be applied later during start-up. Errors
 * travel as a message in the result, not as exceptions, and the first one stops the walk. The
 * index where the walk ends tells the caller where the command tail begins.
 */
#include "program/options.h"

#include <string_view>
#include <utility>

#include "commands/set_command.h"
#include "program/loop_commands.h"

// Written to standard output before the console is started, so its lines end in a plain "\n",
// unlike the "\r\n" of the texts shown at the prompt.
const char kUsageText[] =
    "Usage: drovik [OPTION]... [COMMAND[, COMMAND]...]\n"
    "A serial communications program: a terminal on a serial line, file transfer\n"
    "with a partner program, a command language with command files and macros.\n"
    "\n"
    "Options (before the commands):\n"
    "  -l, --line DEVICE    the serial device of port 1, over DROVIK_PORT1\n"
    "      --line2 DEVICE   the serial device of port 2, over DROVIK_PORT2\n"
    "  -b, --speed N        the line's speed, 45.5 to 921600 as SET SPEED takes it\n"
    "                       (also --baud; default 1200)\n"
    "  -p, --parity P       none, even, odd, mark or space (default none)\n"
    "  -f, --flow F         xon/xoff or none (default xon/xoff)\n"
    "  -e, --escape CHAR    CONNECT's escape character: one character, or ^ and a\n"
    "                       letter for a control character (default ^])\n"
    "  -i, --interactive    the prompt after the commands, instead of the end\n"
    "      --long-names     file names as typed (any length, case, paths), not 8.3\n"
    "      --reconnect      CONNECT waits for a device that is missing or goes away\n"
    "                       (a USB adapter unplugged) and goes on when it is back\n"
    "      --log-timestamps\n"
    "                       each line of the session log begins with the local time\n"
    "      --log-append     LOG adds to an existing file instead of replacing it\n"
    "      --transparent    CONNECT shows what the line sends as it is, for devices\n"
    "                       of today (SET HEATH19-EMULATION OFF)\n"
    "      --server-commands  SERVER answers REMOTE DIRECTORY, TYPE, SPACE, CWD,\n"
    "                       DELETE and HELP, within its drives\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "Values may follow an option in the next argument or after '=' (--speed=9600),\n"
    "a short option's attached (-b9600); -- ends the options. The settings are made\n"
    "before MSDROVIK.INI and the commands run.\n"
    "\n"
    "Commands: the other arguments, joined by blanks, are the command tail. Its\n"
    "commands, separated by commas, run as if typed at the prompt; then the program\n"
    "exits, or with -i prompts. Without them the program prompts; type ? for the\n"
    "list of commands.\n"
    "  drovik -l /dev/ttyUSB0 -b 115200\n"
    "  drovik -i -l /dev/ttyUSB0 -b 115200 connect\n"
    "  drovik -l /dev/ttyUSB0 -b 115200 'set timer on, send report.txt'\n"
    "At start-up the commands of MSDROVIK.INI run first, when the file is found in\n"
    "the current directory or a directory of PATH, or else in the user's directory\n"
    "$XDG_CONFIG_HOME/drovik (default ~/.config/drovik).\n"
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
    "  DROVIK_NAMES     long: as --long-names; empty or 8.3: 8.3 names\n"
    "  COMSPEC, SHELL   the command interpreter of PUSH and RUN (default /bin/sh)\n"
    "  PATH             where TAKE, RUN and MSDROVIK.INI look for files\n"
    "  XDG_CONFIG_HOME, HOME  where the user's MSDROVIK.INI is (see above)\n"
    "  DROVIK_LOCK_DIR  where the lock files that other serial programs respect go\n"
    "                   (LCK..ttyUSB0), when it is writable (default /var/lock)\n"
    "\n"
    "Exit status:\n"
    "  0       ended by EXIT, QUIT or BYE, and the last command succeeded\n"
    "  1       the last command failed, or its transfer failed or was interrupted\n"
    "  2       a bad option or environment value; nothing ran\n"
    "  128+N   ended by signal N\n";

namespace {

// The four kinds of option.
constexpr OptionRow flagOption(char letter, std::string_view name, bool ProgramOptions::*flag) {
    // Only the members of one kind are filled in; the rest keep their null or empty defaults, and
    // use() tells the kinds apart by which member is set.
    OptionRow row;
    row.shortName = letter;
    row.name = name;
    row.flag = flag;
    return row;
}
constexpr OptionRow textOption(char letter, std::string_view name,
                               std::string ProgramOptions::*text, std::string_view valueName) {
    OptionRow row;
    row.shortName = letter;
    row.name = name;
    row.text = text;
    row.valueName = valueName;
    return row;
}
constexpr OptionRow settingOption(char letter, std::string_view name, std::string_view setting,
                                  std::string_view valueName) {
    // The non-empty valueName is what makes the option take a value, and it also supplies the noun
    // in the error messages, so it must not be left empty here.
    OptionRow row;
    row.shortName = letter;
    row.name = name;
    row.setting = setting;
    row.valueName = valueName;
    return row;
}
/// An option without a value that gives a setting its value `fixedValue`.
constexpr OptionRow fixedSettingOption(char letter, std::string_view name, std::string_view setting,
                                       std::string_view fixedValue) {
    // valueName stays empty, so the parser asks for no value and refuses one given after '=';
    // use() then puts fixedValue in its place.
    OptionRow row;
    row.shortName = letter;
    row.name = name;
    row.setting = setting;
    row.fixedValue = fixedValue;
    return row;
}

// A new option is a row here, and its line in kUsageText above.
constexpr OptionRow kOptionRows[] = {
    flagOption('h', "help", &ProgramOptions::help),
    flagOption('V', "version", &ProgramOptions::version),
    flagOption('i', "interactive", &ProgramOptions::interactive),
    flagOption(0, "server-commands", &ProgramOptions::serverCommands),
    textOption('l', "line", &ProgramOptions::line1, "device"),
    textOption(0, "line2", &ProgramOptions::line2, "device"),
    flagOption(0, "long-names", &ProgramOptions::longNames),
    settingOption('b', "speed", "SPEED", "speed"),
    settingOption(0, "baud", "SPEED", "speed"),
    settingOption('p', "parity", "PARITY", "parity"),
    settingOption('f', "flow", "FLOW-CONTROL", "flow control"),
    settingOption('e', "escape", "ESCAPE", "character"),
    flagOption(0, "reconnect", &ProgramOptions::reconnect),
    flagOption(0, "log-timestamps", &ProgramOptions::logTimestamps),
    flagOption(0, "log-append", &ProgramOptions::logAppend),
    fixedSettingOption(0, "transparent", "HEATH19-EMULATION", "OFF"),
};

bool takesValue(const OptionRow& row) { return !row.valueName.empty(); }

// Compares what two rows do and leaves out their names and valueName, so two spellings of one
// setting count as the same option.
bool sameEffect(const OptionRow& a, const OptionRow& b) {
    return a.flag == b.flag && a.text == b.text && a.setting == b.setting &&
           a.fixedValue == b.fixedValue;
}

/// Reads the options one argument at a time; the first error ends the reading.
class OptionReader {
  public:
    OptionReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    ProgramOptions read() {
        while (next_ < argc_ && options_.error.empty()) {
            const std::string_view arg = argv_[next_];
            // The "--" itself is stepped over and belongs to neither side: for "drovik -i --
            // connect" the tail starts at index 3.
            if (arg == "--") {
                ++next_;
                break;
            }
            // A lone '-' is no option, as for getopt: the command tail begins there.
            if (arg.size() < 2 || arg[0] != '-') break;
            // Step past the option before reading it, because nextArgument() takes its value from
            // the new position and advances again.
            ++next_;
            if (arg[1] == '-')
                readLong(arg.substr(2));
            else
                readShorts(arg.substr(1));
        }
        options_.tailStart = next_;
        // options_ is a member, so without the move it would be copied; the reader is spent
        // afterwards and read() must not be called again.
        return std::move(options_);
    }

  private:
    void fail(std::string message) {
        // An earlier message is kept, so a later failure cannot hide the first cause.
        if (options_.error.empty()) options_.error = std::move(message);
    }

    /// The value in the next argument, if there is one.
    bool nextArgument(std::string_view& value) {
        // Whatever comes next is taken as the value, even when it begins with '-': "-l -i" names
        // the device "-i" and does not set interactive.
        if (next_ >= argc_) return false;
        value = argv_[next_++];
        return true;
    }

    /// --name, --name=value or --name value; `body` follows the "--".
    void readLong(std::string_view body) {
        // Only the first '=' separates, so any later ones stay in the value. Without one, equals
        // is npos and the name is the whole body.
        const size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const std::string shown = "--" + std::string(name);
        const OptionRow* row = findLong(name, shown);
        if (!row) return;
        std::string_view value;
        // An '=' with nothing after it, as in "--speed=", does not fall back to the next argument;
        // use() refuses the empty value.
        if (equals != std::string_view::npos) {
            if (!takesValue(*row)) return fail("option '" + shown + "' takes no value");
            value = body.substr(equals + 1);
        } else if (takesValue(*row) && !nextArgument(value)) {
            return fail(needsValue(*row, shown));
        }
        use(*row, shown, value);
    }

    /// One or more short options after a '-'; a value is the rest of the argument or
    /// the next argument.
    void readShorts(std::string_view letters) {
        // For "-ib9600", 'i' sets its flag and the loop goes on; 'b' takes a value, so "9600" is
        // consumed whole and its digits are never looked up as options.
        for (size_t i = 0; i < letters.size(); ++i) {
            const std::string shown = std::string("-") + letters[i];
            const OptionRow* row = findShort(letters[i]);
            if (!row) return fail("unknown option '" + shown + "'");
            if (!takesValue(*row)) {
                use(*row, shown, {});
                continue;
            }
            // An '=' has no special meaning after a short option: "-b=9600" passes "=9600" as the
            // value.
            std::string_view value = letters.substr(i + 1);
            if (value.empty() && !nextArgument(value)) return fail(needsValue(*row, shown));
            use(*row, shown, value);
            return;
        }
    }

    static const OptionRow* findShort(char letter) {
        // Rows without a letter hold 0 and are skipped, so they can be reached by their long name
        // alone.
        for (const OptionRow& row : kOptionRows)
            if (row.shortName != 0 && row.shortName == letter) return &row;
        return nullptr;
    }

    /// The option a long name stands for: the one of that name, else the only one
    /// whose name begins with it.
    const OptionRow* findLong(std::string_view name, const std::string& shown) {
        // found keeps the first row that matches as an abbreviation, and candidates gathers every
        // such name for the message. "--rec" finds reconnect alone; "--log" matches log-timestamps
        // and log-append and is refused with both listed.
        const OptionRow* found = nullptr;
        std::string candidates;
        bool ambiguous = false;
        for (const OptionRow& row : kOptionRows) {
            // A full name wins at once, whatever else it begins: "--line" is accepted although
            // line2 starts the same way, while "--lin" is ambiguous.
            if (row.name == name) return &row;
            // An empty name, as in "--=x", would be a prefix of every row; skipping it makes it an
            // unknown option instead of an ambiguous one.
            if (name.empty() || row.name.substr(0, name.size()) != name) continue;
            candidates +=
                (candidates.empty() ? "" : ", ") + std::string("--") + std::string(row.name);
            if (found && !sameEffect(*found, row)) ambiguous = true;
            if (!found) found = &row;
        }
        // Decided only after the whole table has been seen, since an exact match may stand in a
        // later row than the abbreviations.
        if (ambiguous) {
            fail("option '" + shown + "' is ambiguous: " + candidates);
            return nullptr;
        }
        if (!found) fail("unknown option '" + shown + "'");
        return found;
    }

    static std::string needsValue(const OptionRow& row, const std::string& shown) {
        return "option '" + shown + "' needs a " + std::string(row.valueName);
    }

    // The order of the tests matters: flags leave first, then an empty value is refused for the
    // options that need one, so neither a text nor a checked setting ever receives an empty value
    // from the command line.
    void use(const OptionRow& row, const std::string& shown, std::string_view value) {
        if (row.flag) {
            options_.*row.flag = true;
            return;
        }
        if (takesValue(row) && value.empty()) return fail(needsValue(row, shown));
        if (row.text) {
            // The text is copied into the string, and a repeated option replaces the earlier
            // value: "-l a -l b" leaves "b".
            options_.*row.text = value;
            return;
        }
        if (!takesValue(row)) value = row.fixedValue;
        // The value is tried now so that a bad one is reported as a usage error before start-up;
        // nothing is changed on the port yet.
        switch (checkSetting(row.setting, value)) {
            case SettingCheck::kTaken:
                // Repeats are kept, not merged: "-b 1200 -b 9600" adds two entries, and start-up
                // applies them in this order. The keyword is a view of a literal in the table and
                // outlives the result; the value is copied.
                options_.settings.push_back({row.setting, std::string(value)});
                return;
            case SettingCheck::kAmbiguous:
                return fail(refused(
                    shown, value, "the beginning of more than one " + std::string(row.valueName)));
            case SettingCheck::kNotOneCharacter:
                return fail(refused(shown, value, "not one character, nor ^ and a letter"));
            case SettingCheck::kNoSuchValue:
                // Leaves the switch for the general message below, such as "option '--parity': 'x'
                // is not a parity".
                break;
        }
        fail(refused(shown, value, "not a " + std::string(row.valueName)));
    }

    static std::string refused(const std::string& shown, std::string_view value,
                               const std::string& why) {
        return "option '" + shown + "': '" + std::string(value) + "' is " + why;
    }

    int argc_;
    const char* const* argv_;
    // Starts at 1 because argv[0] is the program's name; from then on it is the index of the first
    // argument not yet consumed.
    int next_ = 1;
    ProgramOptions options_;
};

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run.
std::span<const OptionRow> optionRows() { return kOptionRows; }

ProgramOptions parseOptions(int argc, const char* const* argv) {
    return OptionReader(argc, argv).read();
}

std::string versionLine() {
    // The version as VERSION prints it, without the blank before it and the line end.
    std::string_view text = kVersionText;
    // The first non-blank is at index 1 and the last character before the line end at index 15, so
    // 15 + 1 - 1 = 15 characters remain: "Drovik-MS V2.28". Both searches need kVersionText to
    // hold some visible text.
    const size_t start = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of("\r\n");
    return std::string(text.substr(start, end + 1 - start));
}
