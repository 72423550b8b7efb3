// What RUN, TYPE and DIRECTORY build from a typed line: the argument vector of the
// program, or the line the command interpreter reads, with its limits.
#include "local/command_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/system.h"
#include "support/pty_harness.h"
#include "support/temp_drives.h"

namespace {

// Compares what the line builders return with exact argument vectors, without running any of the
// commands. build() brings the three kinds to one CommandLine, so a single table can cover them
// all. The fixture supplies files to match and sets comspecValue to /bin/sh, because the shell
// lines and the length limits depend on it. That buffer is global, so the code that changes it
// saves the old value first and restores it at the end. The remaining tests cover what the table
// leaves out: the listed names, the splitting into runs, the choice of interpreter and the
// wildcard rules.
enum class Kind { kRun, kType, kDirectory };

const char* kindName(Kind k) {
    return k == Kind::kRun ? "RUN" : k == Kind::kType ? "TYPE" : "DIRECTORY";
}

// For a refused line argv is left empty in the table, and it is compared as well, so a builder
// must not return a half-built vector with an error.
struct LineCase {
    Kind kind;
    std::string typed;
    LineResult result;
    std::vector<std::string> argv;  // for DIRECTORY: its first run
};

class CommandLinesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copy fits because savedComspec_ is declared with the size of comspecValue itself.
        std::strcpy(savedComspec_, comspecValue);
        std::strcpy(comspecValue, "/bin/sh");
        // One upper-case name to find from lower-case typing, and three with characters that a
        // shell would act on if they were not quoted: a semicolon, a single quote and blanks.
        for (const char* name : {"A.TXT", "a;touch X", "it's", "long name.txt"})
            drives_.writeFile(name, "x");
        ASSERT_EQ(mkdir(drives_.path("sub").c_str(), 0755), 0);
        drives_.writeFile("sub/IN.DAT", "x");
    }
    void TearDown() override { std::strcpy(comspecValue, savedComspec_); }

    static CommandLine build(Kind kind, const std::string& typed) {
        switch (kind) {
            case Kind::kRun:
                return runLine(typed);
            case Kind::kType:
                return typeLine(typed);
            case Kind::kDirectory: {
                DirectoryListing listing = directoryListing(typed);
                CommandLine line{listing.result, {}};
                // A refused or unmatched listing may have no runs, so the first is read only if it
                // exists. Further runs are dropped here; the test of the long listing looks at
                // them.
                if (!listing.runs.empty()) line.argv = listing.runs[0].argv;
                return line;
            }
        }
        return {};
    }

    // Two drives, because the "B:x.txt" row must resolve to a path on the second one.
    TempDrives drives_{2};
    char savedComspec_[sizeof comspecValue];
};

// The whole line is one argument after -c, so the shell parses it and the quoting must be exact. A
// single quote cannot stand inside single quotes: it's becomes 'it'\''s', which closes the quote,
// adds an escaped one and opens it again.
std::vector<std::string> shell(const std::string& line) { return {"/bin/sh", "-c", line}; }

TEST_F(CommandLinesTest, TypedLinesAndWhatTheyRun) {
    // -d lists sub as an entry and not its contents, -U keeps the names in the order given, and --
    // stops a name that begins with a dash from being read as an option.
    const std::string list = "ls -ldNqU --";
    // The longest typed texts that fit with COMSPEC /bin/sh (7 characters): 80 less
    // " -c type " (9) or " -c dir " (8); 100 less " -c " (4) for a batch file.
    const std::string typeFits(64, 'n'), dirFits(65, 'n'),
        batchFits = "x.bat " + std::string(83, 'a');
    const std::string name64(64, 'p');
    // The limits count the typed text, not the longer quoted line made from it: 80 - 7 - 9 = 64
    // for TYPE, 80 - 7 - 8 = 65 for DIRECTORY, and 100 - 7 - 4 = 89 for a batch file, which is the
    // 6 characters of "x.bat " plus 83. Each length has a row that fits and a row one character
    // longer that gives kTooLong. dirFits passes the length check and then gives kNothingMatches,
    // as no file has that name.
    const LineCase cases[] = {
        // RUN: the program and its arguments, as data; split at blanks, quotes group.
        {Kind::kRun, "ls", LineResult::kOk, {"ls"}},
        {Kind::kRun, "ls -l \"long name.txt\"", LineResult::kOk, {"ls", "-l", "long name.txt"}},
        {Kind::kRun, "  prog \t a   b  ", LineResult::kOk, {"prog", "a", "b"}},
        {Kind::kRun, "prog \"\" a\"b c\"d \"open", LineResult::kOk, {"prog", "", "ab cd", "open"}},
        {Kind::kRun, "a;touch X", LineResult::kOk, {"a;touch", "X"}},
        {Kind::kRun,
         "prog $(id) `id` 'q' |&>",
         LineResult::kOk,
         {"prog", "$(id)", "`id`", "'q'", "|&>"}},
        {Kind::kRun, "\\tools\\prog.com x", LineResult::kOk, {"/tools/prog.com", "x"}},
        {Kind::kRun, "chkdsk", LineResult::kOk, {"chkdsk"}},  // no extension added
        {Kind::kRun, name64, LineResult::kOk, {name64}},
        {Kind::kRun, name64 + "p", LineResult::kTooLong, {}},
        {Kind::kRun, "", LineResult::kNoProgram, {}},
        {Kind::kRun, "   ", LineResult::kNoProgram, {}},
        {Kind::kRun, std::string("ls a\0b", 6), LineResult::kHoldsNul, {}},  // never cut there
        {Kind::kType, std::string("a.txt\0x", 7), LineResult::kHoldsNul, {}},
        {Kind::kDirectory, std::string("a.txt\0", 6), LineResult::kHoldsNul, {}},
        // RUN of a batch file: the interpreter, every word quoted.
        {Kind::kRun, "x.bat a b", LineResult::kOk, shell("'./x.bat' 'a' 'b'")},
        {Kind::kRun, "X.BaT", LineResult::kOk, shell("'./X.BaT'")},
        {Kind::kRun, "prog arg.bat", LineResult::kOk, shell("'prog' 'arg.bat'")},
        {Kind::kRun, "sub/x.bat it's \"a b\"", LineResult::kOk,
         shell("'sub/x.bat' 'it'\\''s' 'a b'")},
        {Kind::kRun, "x.bat a;touch X $(id)", LineResult::kOk,
         shell("'./x.bat' 'a;touch' 'X' '$(id)'")},
        {Kind::kRun, "x.batch", LineResult::kOk, shell("'./x.batch'")},  // the first '.' then BAT
        {Kind::kRun, "./x.bat", LineResult::kOk, {"./x.bat"}},           // its first '.' is not
        {Kind::kRun, batchFits, LineResult::kOk, shell("'./x.bat' '" + std::string(83, 'a') + "'")},
        {Kind::kRun, batchFits + "a", LineResult::kTooLong, {}},
        // TYPE: one name, blanks included, quoted.
        {Kind::kType, "notes.txt", LineResult::kOk, shell("cat -- 'notes.txt'")},
        {Kind::kType, "a.txt", LineResult::kOk, shell("cat -- 'A.TXT'")},  // the file's own case
        {Kind::kType, "sub/in.dat", LineResult::kOk, shell("cat -- 'sub/IN.DAT'")},
        {Kind::kType, "$(id)", LineResult::kOk, shell("cat -- '$(id)'")},
        {Kind::kType, "it's here; `id`", LineResult::kOk, shell("cat -- 'it'\\''s here; `id`'")},
        {Kind::kType, "-n", LineResult::kOk, shell("cat -- '-n'")},
        {Kind::kType, "\\sub\\in.dat", LineResult::kOk, shell("cat -- '/sub/in.dat'")},
        {Kind::kType, "B:x.txt", LineResult::kOk,
         shell("cat -- '" + drives_.path("x.txt", 2) + "'")},
        {Kind::kType, typeFits, LineResult::kOk, shell("cat -- '" + typeFits + "'")},
        {Kind::kType, typeFits + "n", LineResult::kTooLong, {}},
        // DIRECTORY: the names it matches itself, quoted, in byte order.
        {Kind::kDirectory, "", LineResult::kOk,
         shell(list + " 'A.TXT' 'a;touch X' 'it'\\''s' 'long name.txt' 'sub'")},
        {Kind::kDirectory, "*.txt", LineResult::kOk, shell(list + " 'A.TXT' 'long name.txt'")},
        {Kind::kDirectory, "a.txt", LineResult::kOk, shell(list + " 'A.TXT'")},
        {Kind::kDirectory, "a;touch X", LineResult::kOk, shell(list + " 'a;touch X'")},
        {Kind::kDirectory, "*'*", LineResult::kOk, shell(list + " 'it'\\''s'")},
        {Kind::kDirectory, "sub", LineResult::kOk, shell("cd -- 'sub' && " + list + " 'IN.DAT'")},
        {Kind::kDirectory, "sub/*.d?t", LineResult::kOk,
         shell("cd -- 'sub' && " + list + " 'IN.DAT'")},
        {Kind::kDirectory, "*.xyz", LineResult::kNothingMatches, {}},
        {Kind::kDirectory, "$(touch X)", LineResult::kNothingMatches, {}},
        {Kind::kDirectory, dirFits, LineResult::kNothingMatches, {}},
        {Kind::kDirectory, dirFits + "n", LineResult::kTooLong, {}},
    };
    // The batch rows show that the first '.' of the whole typed text decides, not the program
    // name: "prog arg.bat" goes to the interpreter too. A batch file named without a directory
    // gets "./" in front, since a shell would otherwise search PATH for it; "sub/x.bat" stays as
    // it is.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " " + visible(c.typed));
        CommandLine line = build(c.kind, c.typed);
        EXPECT_EQ(line.result, c.result);
        EXPECT_EQ(line.argv, c.argv);
    }
}

// A batch file named without a directory is looked for as the interpreter looks for
// it: in the current directory, then along PATH. Found nowhere, it is left to the
// interpreter in the current directory, which reports it.
TEST_F(CommandLinesTest, BatchFileFromTheCurrentDirectoryThenAlongPath) {
    char savedPath[sizeof pathValue];
    std::strcpy(savedPath, pathValue);
    ASSERT_EQ(mkdir(drives_.path("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(drives_.path("tools").c_str(), 0755), 0);
    drives_.writeFile("bin/onpath.bat", "echo");
    drives_.writeFile("tools/later.bat", "echo");
    drives_.writeFile("tools/onpath.bat", "echo");  // PATH's first directory wins
    drives_.writeFile("bin/here.bat", "echo");
    drives_.writeFile("here.bat", "echo");  // the current directory comes before PATH
    const std::string bin = drives_.path("bin"), tools = drives_.path("tools");
    std::snprintf(pathValue, sizeof pathValue, "%s:%s", bin.c_str(), tools.c_str());
    const struct {
        const char* typed;
        std::string line;
    } cases[] = {
        {"onpath.bat a b", "'" + bin + "/onpath.bat' 'a' 'b'"},
        {"later.bat", "'" + tools + "/later.bat'"},
        {"here.bat x", "'./here.bat' 'x'"},
        {"nowhere.bat", "'./nowhere.bat'"},
        {"bin/onpath.bat", "'bin/onpath.bat'"},  // a directory named: only there
        {"sub/later.bat", "'sub/later.bat'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const CommandLine line = runLine(c.typed);
        EXPECT_EQ(line.result, LineResult::kOk);
        EXPECT_EQ(line.argv, shell(c.line));
    }
    std::strcpy(pathValue, savedPath);
}

TEST_F(CommandLinesTest, DirectoryTellsWhichNamesTheTransfersSee) {
    drives_.writeFile("readme.md", "x");  // names that fit 8.3 in lower case, or with a quote
    drives_.writeFile("a.txt", "x");      // the same 8.3 name as A.TXT: an open takes that one
    const DirectoryListing listing = directoryListing("");
    // An ASSERT, because runs[0] is read next.
    ASSERT_EQ(listing.runs.size(), 1u);
    std::vector<std::string> seen, unseen;
    // Both lists keep the order of the listing, so the comparisons below also check byte order,
    // where capitals come before small letters.
    for (const ListedName& n : listing.runs[0].names) (n.seen ? seen : unseen).push_back(n.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"A.TXT", "it's", "readme.md"}));
    // a.txt is hidden by A.TXT, the next two have more than 8 characters before any extension, and
    // sub is a directory.
    EXPECT_EQ(unseen, (std::vector<std::string>{"a.txt", "a;touch X", "long name.txt", "sub"}));
}

TEST_F(CommandLinesTest, AVeryLongListingIsSplitIntoSeveralRuns) {
    // 1,000 names of 100 characters make more than one argument of the system's limit.
    for (int i = 0; i < 1000; ++i) {
        // Counting from 1000 to 1999 keeps the number at four digits, so each name has 4 + 96 =
        // 100 characters and begins with the 1 that the pattern below asks for.
        std::string name = std::to_string(1000 + i) + std::string(96, 'n');
        drives_.writeFile(name, "");
    }
    const DirectoryListing listing = directoryListing("1*");
    // With two quotes and a blank a name takes 103 bytes, so 1,000 of them need about 103,000,
    // more than the 65,536 allowed to one line below.
    ASSERT_GT(listing.runs.size(), 1u);
    size_t names = 0;
    for (const DirectoryRun& run : listing.runs) {
        // argv is the interpreter, -c and the line, so index 2 is the line itself.
        EXPECT_LE(run.argv[2].size(), 64u * 1024);
        names += run.names.size();
    }
    // A name lost at a split between two runs would make the sum fall short.
    EXPECT_EQ(names, 1000u);
}

TEST(CommandLines, LineInterpreterIsComspecOnlyWhenItQuotesAsThePosixShell) {
    // This test does not use the fixture, so it saves and restores the global itself.
    char saved[sizeof comspecValue];
    std::strcpy(saved, comspecValue);
    const struct {
        const char* comspec;
        const char* used;
    } cases[] = {
        {"/bin/bash", "/bin/bash"},   {"/usr/bin/zsh", "/usr/bin/zsh"}, {"dash", "dash"},
        {"/usr/bin/fish", "/bin/sh"},  // backslashes escape inside its single quotes
        {"/bin/tcsh", "/bin/sh"},     {"/opt/bash-like", "/bin/sh"},
    };
    // The last part of the path must match as a whole: /opt/bash-like begins with a known name and
    // still falls back to /bin/sh. A known name without a directory, such as dash, is returned
    // unchanged.
    for (const auto& c : cases) {
        std::strcpy(comspecValue, c.comspec);
        // EXPECT lets the loop go on after a mismatch, so the restore below is still reached.
        EXPECT_EQ(lineInterpreter(), c.used) << c.comspec;
    }
    std::strcpy(comspecValue, saved);
}

TEST(CommandLines, WildcardsMatchAsTheDriveSearchDoesWhateverTheCase) {
    // Two rules differ from plain matching. A final ".*" also accepts a name without a dot, so
    // "*.*" matches Makefile and "a*.*" matches ABC. A name that begins with a dot is matched only
    // if the pattern begins with one.
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "Makefile", true},
        {"*.txt", "notes.TXT", true},
        {"*.txt", "notes.txt.bak", false},
        {"a*.*", "ABC", true},
        {"a*", "abc.def", true},
        {"?.c", "x.c", true},
        {"?.c", "xy.c", false},
        {"*x*y", "axbxcy", true},
        {"*x*y", "axbxc", false},
        {"*", ".profile", false},
        {".*", ".profile", true},
        {"report.txt", "REPORT.TXT", true},
        {"report.txt", "report.tx", false},
        {"", "a", false},
    };
    // "*x*y" on axbxcy shows stars taking several characters: "*x" can take "ax", the second star
    // "bxc", and y the end. Without that final y, axbxc fails, since the pattern must cover the
    // whole name.
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

}  // namespace
