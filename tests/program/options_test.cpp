// The options before the command tail, read by getopt_long's rules; the settings they
// give, checked as SET checks a typed value and made before any command runs.
#include "program/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/set_command.h"
#include "settings/settings.h"
#include "support/program_state.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct Case {
    std::vector<const char*> args;  // after the program's name
    bool help = false;
    bool version = false;
    bool interactive = false;
    bool reconnect = false;
    bool logTimestamps = false;
    bool logAppend = false;
    std::string line1 = {};
    std::string line2 = {};
    // Keyword and value in the order given, repeats kept: a line with -b 9600 and later -b 300
    // expects two SPEED entries, not only the last.
    Settings settings = {};
    // Index in argv, the program's name included, of the first argument left for the command tail.
    // It is 1 when no option was read and 3 for "-b 115200", which fills argv[1] and argv[2]. A
    // closing "--" counts as read, so "-- --help" gives 2.
    int tailStart = 1;
    std::string error = {};
};

// Parses the arguments of one row and compares every field of the row with the result. The EXPECT
// checks go on after a mismatch, so one bad row shows all its differences and the later rows still
// run.
void check(const Case& c) {
    // The name takes argv[0], as it does in main; without it every expected tailStart would be off
    // by one.
    std::vector<const char*> argv = {"drovik"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    // Brackets keep the arguments apart in a failure message: "-b115200" shows as [-b115200], the
    // two-argument form as [-b][115200], and an empty argument as [].
    for (const char* a : c.args) trace += std::string("[") + a + "]";
    SCOPED_TRACE(trace);
    // Unlike main's argv, this array has no null pointer after its last element, so parseOptions
    // has to stop by the count it is given.
    const ProgramOptions o = parseOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.error, c.error);
    // A row that expects an error says nothing of the other fields, so they are not compared once
    // the message has been checked.
    if (!c.error.empty()) return;
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.interactive, c.interactive);
    EXPECT_EQ(o.reconnect, c.reconnect);
    EXPECT_EQ(o.logTimestamps, c.logTimestamps);
    EXPECT_EQ(o.logAppend, c.logAppend);
    EXPECT_EQ(o.line1, c.line1);
    EXPECT_EQ(o.line2, c.line2);
    Settings given;
    // Turned into plain pairs, the settings can be compared as whole vectors, which checks their
    // number and order along with their values.
    for (const OptionSetting& s : o.settings) given.emplace_back(s.keyword, s.value);
    EXPECT_EQ(given, c.settings);
    EXPECT_EQ(o.tailStart, c.tailStart);
}

// No row here names an error, so check wants an empty one from each. An exact long name wins over
// a longer one that begins alike: --line is taken although --line2 exists, while --rec is enough
// for --reconnect.
TEST(Options, ReadAsGetoptLongReadsThem) {
    const Case cases[] = {
        {.args = {}},
        {.args = {"set speed 9600, connect"}},
        {.args = {"--help"}, .help = true, .tailStart = 2},
        {.args = {"-h"}, .help = true, .tailStart = 2},
        {.args = {"--version"}, .version = true, .tailStart = 2},
        {.args = {"-V"}, .version = true, .tailStart = 2},
        {.args = {"--version", "--help", "x"}, .help = true, .version = true, .tailStart = 3},
        {.args = {"-i", "connect"}, .interactive = true, .tailStart = 2},
        {.args = {"--interactive"}, .interactive = true, .tailStart = 2},
        {.args = {"--reconnect", "connect"}, .reconnect = true, .tailStart = 2},
        {.args = {"--log-timestamps", "--log-append", "log s.log, connect"},
         .logTimestamps = true,
         .logAppend = true,
         .tailStart = 3},
        {.args = {"--rec", "--log-a"}, .reconnect = true, .logAppend = true, .tailStart = 3},
        {.args = {"--log-t"}, .logTimestamps = true, .tailStart = 2},
        // A value after '=' or in the next argument; a short one attached or apart.
        {.args = {"--line", "/dev/ttyUSB0", "send x"}, .line1 = "/dev/ttyUSB0", .tailStart = 3},
        {.args = {"-l", "/dev/ttyUSB0"}, .line1 = "/dev/ttyUSB0", .tailStart = 3},
        {.args = {"-l/dev/ttyUSB0"}, .line1 = "/dev/ttyUSB0", .tailStart = 2},
        {.args = {"--line=/dev/ttyUSB0", "--line2", "/dev/ttyACM0"},
         .line1 = "/dev/ttyUSB0",
         .line2 = "/dev/ttyACM0",
         .tailStart = 4},
        {.args = {"--line2=/dev/pts/7"}, .line2 = "/dev/pts/7", .tailStart = 2},
        {.args = {"-b", "115200"}, .settings = {{"SPEED", "115200"}}, .tailStart = 3},
        {.args = {"-b115200"}, .settings = {{"SPEED", "115200"}}, .tailStart = 2},
        {.args = {"--speed=9600"}, .settings = {{"SPEED", "9600"}}, .tailStart = 2},
        {.args = {"--baud", "45.5"}, .settings = {{"SPEED", "45.5"}}, .tailStart = 3},
        {.args = {"-p", "even", "-f", "none", "-e", "^A"},
         .settings = {{"PARITY", "even"}, {"FLOW-CONTROL", "none"}, {"ESCAPE", "^A"}},
         .tailStart = 7},
        {.args = {"--parity=o", "--flow=xon/xoff", "--escape", "~"},
         .settings = {{"PARITY", "o"}, {"FLOW-CONTROL", "xon/xoff"}, {"ESCAPE", "~"}},
         .tailStart = 5},
        // Short options together; a value takes the rest of its argument.
        {.args = {"-ib", "9600", "connect"},
         .interactive = true,
         .settings = {{"SPEED", "9600"}},
         .tailStart = 3},
        {.args = {"-ipeven"},
         .interactive = true,
         .settings = {{"PARITY", "even"}},
         .tailStart = 2},
        {.args = {"-hV"}, .help = true, .version = true, .tailStart = 2},
        // Any order; the last of a value given twice counts, every setting in its turn.
        {.args = {"-b", "9600", "-l", "/dev/a", "-i", "--line", "/dev/b", "-b", "300"},
         .interactive = true,
         .line1 = "/dev/b",
         .settings = {{"SPEED", "9600"}, {"SPEED", "300"}},
         .tailStart = 10},
        // Long names shortened while they stay unique; --speed and --baud are one option.
        {.args = {"--spe", "1200", "--ba=300", "--int", "--ver"},
         .version = true,
         .interactive = true,
         .settings = {{"SPEED", "1200"}, {"SPEED", "300"}},
         .tailStart = 6},
        {.args = {"--line2", "/dev/x", "--line", "/dev/y"},
         .line1 = "/dev/y",
         .line2 = "/dev/x",
         .tailStart = 5},
        // A value may begin with '-'.
        {.args = {"-l", "-odd-", "x"}, .line1 = "-odd-", .tailStart = 3},
        {.args = {"-e", "-"}, .settings = {{"ESCAPE", "-"}}, .tailStart = 3},
        {.args = {"--transparent", "--line", "/dev/ttyUSB0", "connect"},
         .line1 = "/dev/ttyUSB0",
         .settings = {{"HEATH19-EMULATION", "OFF"}},
         .tailStart = 4},
        // The options end at the first argument that is no option, or after "--".
        {.args = {"send", "--help"}},
        {.args = {"-", "-h"}},
        {.args = {"--", "--help"}, .tailStart = 2},
        {.args = {"--line", "/dev/x", "--", "-x"}, .line1 = "/dev/x", .tailStart = 4},
    };
    for (const Case& c : cases) check(c);
}

// The message names the option as it was typed: a shortened --l stays --l. Out of a group of short
// options it names only the letter concerned, so -ib without a value speaks of -b. An empty value
// counts as none, whether it comes after "=" or as an argument of its own.
TEST(Options, UsageErrors) {
    const Case cases[] = {
        {.args = {"--bogus", "version"}, .error = "unknown option '--bogus'"},
        {.args = {"-v"}, .error = "unknown option '-v'"},
        {.args = {"-ix"}, .error = "unknown option '-x'"},
        {.args = {"--lines", "/dev/x"}, .error = "unknown option '--lines'"},
        {.args = {"--help=yes"}, .error = "option '--help' takes no value"},
        {.args = {"--l", "/dev/x"},
         .error = "option '--l' is ambiguous: --line, --line2, --long-names, "
                  "--log-timestamps, --log-append"},
        {.args = {"--log"}, .error = "option '--log' is ambiguous: --log-timestamps, --log-append"},
        {.args = {"--reconnect=yes"}, .error = "option '--reconnect' takes no value"},
        {.args = {"--transparent=no"}, .error = "option '--transparent' takes no value"},
        {.args = {"--line"}, .error = "option '--line' needs a device"},
        {.args = {"--line="}, .error = "option '--line' needs a device"},
        {.args = {"--line", ""}, .error = "option '--line' needs a device"},
        {.args = {"-l"}, .error = "option '-l' needs a device"},
        {.args = {"-ib"}, .error = "option '-b' needs a speed"},
        {.args = {"--help", "--line2"}, .error = "option '--line2' needs a device"},
        {.args = {"-b", "12345"}, .error = "option '-b': '12345' is not a speed"},
        {.args = {"--baud=1"},
         .error = "option '--baud': '1' is the beginning of more than one speed"},
        {.args = {"-p", "evens"}, .error = "option '-p': 'evens' is not a parity"},
        {.args = {"-p", "even "}, .error = "option '-p': 'even ' is not a parity"},
        {.args = {"-f", "rts"}, .error = "option '-f': 'rts' is not a flow control"},
        {.args = {"-e", "ab"},
         .error = "option '-e': 'ab' is not one character, nor ^ and a letter"},
        {.args = {"-e", " "}, .error = "option '-e': ' ' is not one character, nor ^ and a letter"},
        {.args = {"-e", "?"}, .error = "option '-e': '?' is not one character, nor ^ and a letter"},
        {.args = {"-e", "^M"},
         .error = "option '-e': '^M' is not one character, nor ^ and a letter"},
        // The first error counts; nothing after it is read.
        {.args = {"-x", "--bogus"}, .error = "unknown option '-x'"},
    };
    for (const Case& c : cases) check(c);
}

// What SET ESCAPE takes from a line, an option takes: one character, or ^ and a letter
// (or @ [ \ ] ^ _) for a control character; never a character that ends or edits the line.
TEST(Options, EscapeCharacters) {
    // Refusal needs a value outside the character range, because 0 is a real result: ^@ stores it.
    // A letter after ^ gives the same character in either case, so ^a and ^A both store 1, and a
    // lone ^ stands for itself.
    const struct {
        const char* text;
        int stored;  // -1: refused
    } cases[] = {
        {"^]", 0x1D}, {"^a", 1},  {"^A", 1},    {"^@", 0},  {"^_", 0x1F}, {"~", '~'},
        {"^", '^'},   {"x", 'x'}, {"\x01", 1},  {"^[", -1}, {"^H", -1},   {"^I", -1},
        {"^J", -1},   {"^L", -1}, {"^C", -1},   {"^U", -1}, {"^W", -1},   {"^?", -1},
        {"\x7f", -1}, {"\t", -1}, {"\x1b", -1}, {"^1", -1}, {"", -1},     {"\xe9", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each row starts from the start-up values. Otherwise a refused text after "x" would find
        // 'x' stored and not the 0x1D expected below.
        resetProgramState();
        const bool taken = checkSetting("ESCAPE", c.text) == SettingCheck::kTaken;
        EXPECT_EQ(taken, c.stored >= 0);
        // Checking and applying must agree: what checkSetting takes, applySetting makes, and what
        // the one refuses, the other refuses too.
        EXPECT_EQ(applySetting("ESCAPE", c.text), taken);
        // A refused text must leave the start-up character, 0x1D, in place. The first row stores
        // that same value, so it is the other accepted rows that show a change.
        EXPECT_EQ(activeParams.escapeChar, c.stored >= 0 ? c.stored : 0x1D);
    }
    // The settings are global to the test process, so the last row's escape character must not
    // reach the next test.
    resetProgramState();
}

// The settings land where SET puts them, with its side effects.
TEST(Options, SettingsAsSetMakesThem) {
    const struct {
        const char* keyword;
        const char* value;
        // Looks at the global settings once the value has been applied. The lambdas capture
        // nothing, so they read the state as it is when called, after the reset and the change.
        std::function<bool()> holds;
    } cases[] = {
        {"SPEED", "115200", [] { return currentPort->baudIndex == 17; }},
        {"SPEED", "45", [] { return currentPort->baudIndex == 0; }},  // 45.5, as SET SPEED 45
        {"PARITY", "EVEN",
         [] { return currentPort->parity == 0 && activeParams.eightBitQuote == '&'; }},
        {"PARITY", "n",
         [] { return currentPort->parity == 2 && activeParams.eightBitQuote == 'Y'; }},
        {"FLOW-CONTROL", "none",
         [] { return currentPort->flowControl == 0 && currentPort->flowChars[0] == 0; }},
        {"FLOW-CONTROL", "X",
         [] {
             return currentPort->flowControl == 1 && currentPort->flowChars[0] == 0x13 &&
                    currentPort->flowChars[1] == 0x11;
         }},
        {"HEATH19-EMULATION", "OFF", [] { return sessionFlags.heath19Emulation == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + c.value);
        // Side effects would pile up without this: after PARITY EVEN the eight-bit quote is '&',
        // and a later row could pass or fail because of it.
        resetProgramState();
        EXPECT_EQ(checkSetting(c.keyword, c.value), SettingCheck::kTaken);
        EXPECT_TRUE(applySetting(c.keyword, c.value));
        // One row may test more than one field, since a keyword can change several: FLOW-CONTROL X
        // sets the mode and both flow characters.
        EXPECT_TRUE(c.holds());
    }
    resetProgramState();
    // Taken after the reset, so the comparison below is with the start-up speed and not with one
    // left by the table.
    const uint16_t speed = currentPort->baudIndex;
    EXPECT_FALSE(applySetting("SPEED", "1"));  // ambiguous: nothing changes
    EXPECT_EQ(currentPort->baudIndex, speed);
    EXPECT_EQ(checkSetting("PROMPT", "x"), SettingCheck::kNoSuchValue);  // no value table
}

// Every option has its line in the usage text.
TEST(Options, EveryOptionIsInTheUsage) {
    const std::string usage = kUsageText;
    // Walks the table of options itself, so an option added there without a line in the usage text
    // fails here with no change to this test.
    for (const OptionRow& row : optionRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(usage.find("--" + std::string(row.name)), std::string::npos);
        // Options without a short name, marked by 0, need only the long form checked above.
        if (row.shortName == 0) continue;
        // The pair must be written exactly like "-h, --help", with a comma and one blank, or the
        // search does not find it.
        const std::string both = std::string("-") + row.shortName + ", --" + std::string(row.name);
        EXPECT_NE(usage.find(both), std::string::npos);
    }
    // And the usage fits an 80-column terminal.
    size_t from = 0;
    // The length leaves out the newline. A limit of 79 keeps the last of the 80 columns free, and
    // a line that is too long is printed in the failure.
    for (size_t end; (end = usage.find('\n', from)) != std::string::npos; from = end + 1)
        EXPECT_LE(end - from, 79u) << usage.substr(from, end - from);
}

// The text is compared whole, so a change of the program's name or version has to be made here as
// well.
TEST(Options, VersionLineIsTheProgramsVersion) { EXPECT_EQ(versionLine(), "Drovik-MS V2.28"); }

}  // namespace

namespace {

// The flag has a table of its own because Case has no field for it and check does not look at it.
// The row --lo shows how the choice narrows: one letter more, --lon, and the name is unique.
TEST(Options, LongNamesIsAFlag) {
    struct LongCase {
        // Needs at least one argument in each row, since the failure messages below print args[0].
        std::vector<const char*> args;
        bool longNames;
        std::string error;
    } cases[] = {
        {{"--long-names", "send x"}, true, ""},
        {{"--lon", "-i"}, true, ""},
        {{"--lo"},
         false,
         "option '--lo' is ambiguous: --long-names, "
         "--log-timestamps, --log-append"},
        {{"send x"}, false, ""},
        {{"--long-names=yes"}, false, "option '--long-names' takes no value"},
    };
    for (const LongCase& c : cases) {
        std::vector<const char*> argv = {"drovik"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramOptions o = parseOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.error, c.error) << c.args[0];
        // Compared even when the row expects an error, unlike the fields in check: a refused
        // --long-names=yes must leave the flag off.
        EXPECT_EQ(o.longNames, c.longNames) << c.args[0];
    }
}

}  // namespace
