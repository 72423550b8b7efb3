// The options before the command tail.
#include "program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Options, ParsedBeforeTheCommandTail) {
    struct Case {
        std::vector<const char*> args;  // after the program's name
        bool help = false;
        bool version = false;
        bool transparent = false;
        std::string line1 = {};
        std::string line2 = {};
        int tailStart = 1;
        std::string error = {};
    } cases[] = {
        {.args = {}},
        {.args = {"set speed 9600, connect"}},
        {.args = {"--help"}, .help = true, .tailStart = 2},
        {.args = {"--version"}, .version = true, .tailStart = 2},
        {.args = {"--version", "--help", "x"}, .help = true, .version = true, .tailStart = 3},
        {.args = {"--line", "/dev/ttyUSB0", "send x"}, .line1 = "/dev/ttyUSB0", .tailStart = 3},
        {.args = {"--line=/dev/ttyUSB0", "--line2", "/dev/ttyACM0"},
         .line1 = "/dev/ttyUSB0",
         .line2 = "/dev/ttyACM0",
         .tailStart = 4},
        {.args = {"--line2=/dev/pts/7"}, .line2 = "/dev/pts/7", .tailStart = 2},
        {.args = {"--transparent", "--line", "/dev/ttyUSB0", "connect"},
         .transparent = true,
         .line1 = "/dev/ttyUSB0",
         .tailStart = 4},
        // The last of an option given twice counts.
        {.args = {"--line", "/dev/a", "--line", "/dev/b"}, .line1 = "/dev/b", .tailStart = 5},
        // The options end at the first argument that is no option, or after "--".
        {.args = {"send", "--help"}},
        {.args = {"--", "--help"}, .tailStart = 2},
        {.args = {"--line", "/dev/x", "--", "-x"}, .line1 = "/dev/x", .tailStart = 4},
        // Usage errors.
        {.args = {"--bogus", "version"}, .error = "unknown option '--bogus'"},
        {.args = {"-h"}, .error = "unknown option '-h'"},
        {.args = {"--help=yes"}, .error = "unknown option '--help=yes'"},
        {.args = {"--transparent=no"}, .error = "unknown option '--transparent=no'"},
        {.args = {"--lines", "/dev/x"}, .error = "unknown option '--lines'"},
        {.args = {"--line"}, .error = "option '--line' needs a device"},
        {.args = {"--line="}, .error = "option '--line' needs a device"},
        {.args = {"--line", ""}, .error = "option '--line' needs a device"},
        {.args = {"--help", "--line2"}, .error = "option '--line2' needs a device"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"drovik"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const char* a : c.args) trace += std::string("[") + a + "]";
        SCOPED_TRACE(trace);
        const ProgramOptions o = parseOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.error, c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.transparent, c.transparent);
        EXPECT_EQ(o.line1, c.line1);
        EXPECT_EQ(o.line2, c.line2);
        EXPECT_EQ(o.tailStart, c.tailStart);
    }
}

TEST(Options, VersionLineIsTheProgramsVersion) { EXPECT_EQ(versionLine(), "Drovik-MS V2.28"); }

}  // namespace
