// File specifications through the command parser: the names, drives and marks they
// give, their errors, and ESC completion against the files of temporary drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/parser.h"
#include "host/system.h"
#include "settings/keyword_table.h"
#include "settings/settings.h"
#include "support/console_fixture.h"
#include "support/temp_drives.h"

namespace {

constexpr char kPrompt[] = "P>";
constexpr char kStart[] = "\r\nP>";
// The echo of ESC: a blank and a backspace, twice, so the cursor ends where it was and the
// completion is written from there.
constexpr char kEscEcho[] = " \b \b";
constexpr char kHelp[] = " Name of the file";
constexpr char kIllegal[] = "\r\n?Illegal input file spec";
constexpr char kBadDrive[] = "\r\n?Invalid drive specificaton";
constexpr char kNoWildcard[] = "\r\n?Wildcard not allowed";

// The two keywords part at their third letter, so "SEN" is enough for ESC to complete SEND.
constexpr KeywordEntry kCommandEntries[] = {{"SEND", 1}, {"SERVER", 2}};
constexpr KeywordTable kCommands = makeKeywordTable(kCommandEntries);

std::string places(const Fcb& fcb) {
    // The lengths are given because the fields are padded with blanks and compared whole: 8 name
    // places, then 3 of the extension.
    return std::string(fcb.name, sizeof fcb.name) + std::string(fcb.ext, sizeof fcb.ext);
}

// The table tests run TearDown and SetUp by hand before each case, in that order so that the calls
// stay paired with the ones the framework makes around the test body. This renews the marks, but
// `drives` and `fcb` live for the whole test: after a refused name, fcb may still hold what an
// earlier case left there.
class FileSpecTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        marks = FileSpecMarks{};
    }

    /// "SEND" and a file specification from `keys`.
    ParseEnd parse(const std::string& keys, bool emptyAllowed = false, bool noWildcards = false) {
        // The keyword's value is dropped; && keeps the file specification from being parsed when
        // the keyword fails. The marks are not reset here, so a test can set them before it calls.
        return runParse(kPrompt, keys, [&] {
            uint16_t command = 0;
            return parseKeyword(kCommands, nullptr, false, command) &&
                   parseFileSpec(fcb, marks, kHelp, emptyAllowed, noWildcards);
        });
    }

    TempDrives drives{2};
    Fcb fcb;
    FileSpecMarks marks;
};

// The cases fill these fields by position, so a new field belongs at the end with a default.
// `places` and `drive` are compared only when `ok` is true.
struct SpecCase {
    std::string typed;
    bool ok;
    int drive;
    std::string places;  // the 11 name and extension places
    bool driveGiven;
    bool localNameGiven;
    bool wildcard;
    const char* message = "";
    bool emptyAllowed = false;
    bool noWildcards = false;
    int dosVersion = 2;
};

TEST_F(FileSpecTest, TypedNamesGiveFieldsMarksOrErrors) {
    const std::vector<SpecCase> cases = {
        {"foo.txt", true, 0, "FOO     TXT", false, true, false},
        {"FOO.TXT", true, 0, "FOO     TXT", false, true, false},
        {"f=o.txt", true, 0, "F?O     TXT", false, true, true},
        {"*.c", true, 0, "????????C  ", false, true, true},
        {"*.*", true, 0, "???????????", false, false, true},
        {"ab*.t*", true, 0, "AB??????T??", false, true, true},
        {"abcdefghi", true, 0, "ABCDEFGHI  ", false, true, false},
        {"abcdefgh*", true, 0, "ABCDEFGH???", false, true, true},
        {"abcdefghijkl", true, 0, "ABCDEFGHIJK", false, true, false},
        {"a$b.{x}", true, 0, "A$B     {X}", false, true, false},
        {"b:", true, 2, "???????????", true, false, true, "", true},
        {"B:foo.c", true, 2, "FOO     C  ", true, true, false},
        {"", true, 0, "???????????", false, false, true, "", true},
        {"a|b", true, 0, "A|B        ", false, true, false, "", false, false, 0},
        {".txt", false, 0, "", false, false, false, kIllegal},
        {"ab:x", false, 0, "", false, false, false, kIllegal},
        {"abcdefghi.txt", false, 0, "", false, false, false, kIllegal},
        {"a.b.c", false, 0, "", false, false, false, kIllegal},
        {"a.bcde", false, 0, "", false, false, false, kIllegal},
        {"abcdefghijklm", false, 0, "", false, false, false, kIllegal},
        {"b:", false, 0, "", false, false, false, kIllegal},
        {"", false, 0, "", false, false, false, kIllegal},
        {"a/b", false, 0, "", false, false, false, kIllegal},
        {"a|b", false, 0, "", false, false, false, kIllegal},
        {"q:foo", false, 0, "", false, false, false, kBadDrive},
        {"1:foo", false, 0, "", false, false, false, kBadDrive},
        {"*.txt", false, 0, "", false, false, false, kNoWildcard, false, true},
        {"f=o", false, 0, "", false, false, false, kNoWildcard, false, true},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE("'" + c.typed + "' dos " + std::to_string(c.dosVersion));
        TearDown();
        SetUp();
        dosMajorVersion = uint8_t(c.dosVersion);
        ParseEnd end = parse("SEND " + c.typed + "\r", c.emptyAllowed, c.noWildcards);
        EXPECT_EQ(end, c.ok ? ParseEnd::kSucceeded : ParseEnd::kFailed);
        if (c.ok) {
            EXPECT_EQ(int(fcb.drive), c.drive);
            EXPECT_EQ(places(fcb), c.places);
        }
        // Checked for refused names too, which must leave all three marks false: "b:" without
        // emptyAllowed has named a drive, yet driveGiven stays false.
        EXPECT_EQ(marks.driveGiven, c.driveGiven);
        EXPECT_EQ(marks.localNameGiven, c.localNameGiven);
        EXPECT_EQ(marks.wildcard, c.wildcard);
        EXPECT_EQ(output(), kStart + ("SEND " + c.typed + "\r") + c.message);
    }
}

// The marks start out true here. "*.*" alone does not set localNameGiven (see the table above), so
// finding it still true shows that success leaves old marks standing. The error of "a.b.c" clears
// driveGiven and localNameGiven but not wildcard.
TEST_F(FileSpecTest, MarksAreSetButClearedOnlyByErrors) {
    struct Case {
        std::string typed;
        bool ok;
        bool driveGiven;
        bool localNameGiven;
    };
    const std::vector<Case> cases = {
        {"*.*", true, true, true},
        {"a.b.c", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TearDown();
        SetUp();
        // Set after SetUp, which would otherwise reset them.
        marks.driveGiven = true;
        marks.localNameGiven = true;
        marks.wildcard = true;
        EXPECT_EQ(parse("SEND " + c.typed + "\r"), c.ok ? ParseEnd::kSucceeded : ParseEnd::kFailed);
        EXPECT_EQ(marks.driveGiven, c.driveGiven);
        EXPECT_EQ(marks.localNameGiven, c.localNameGiven);
        EXPECT_TRUE(marks.wildcard);
    }
}

TEST_F(FileSpecTest, BlanksAfterACompletedKeywordChangeNothing) {
    // The first literal is split after \x1b because a hexadecimal escape takes in every hex digit
    // that follows: the 'f' of "foo" would become part of it. A blank ends the escape by itself in
    // the second.
    for (std::string keys : {"SEN\x1b"
                             "foo.txt\r",
                             "SEN\x1b  foo.txt\r", "send   foo.txt  \r"}) {
        SCOPED_TRACE(keys);
        TearDown();
        SetUp();
        ASSERT_EQ(parse(keys), ParseEnd::kSucceeded);
        EXPECT_EQ(places(fcb), "FOO     TXT");
    }
}

TEST_F(FileSpecTest, QuestionMarkShowsHelpAndKeepsTheLine) {
    // The '?' asks for help and does not enter the name, so "fo?o.txt" ends up as FOO.TXT; this is
    // why wildcard cases type '=' instead.
    ASSERT_EQ(parse("SEND fo?o.txt\r"), ParseEnd::kSucceeded);
    EXPECT_EQ(places(fcb), "FOO     TXT");
    // After the help the prompt and the line so far, "SEND fo", are shown again, and the remaining
    // keys are echoed behind them.
    EXPECT_EQ(output(), std::string(kStart) + "SEND fo?" + kHelp + kStart + "SEND fo" + "o.txt\r");
}

// ---- Completion ----------------------------------------------------------------------

struct CompletionCase {
    const char* name;
    std::string typed;     // after "SEND ", before the ESC
    std::string appended;  // what the completion adds to the line and echoes
    bool beeps;
    int drive;
    std::string places;  // after the completed line is ended by a return
    // Blanks put before the name to use up the command line without changing the name parsed.
    int leadingBlanks = 0;
};

TEST_F(FileSpecTest, EscCompletesAsFarAsTheMatchesAgree) {
    // The bell sounds when completion stops short of a single whole name. In the last case "SEND
    // ", 117 blanks and "z" make 123 characters; "EBRA" brings the line to 127 and the return to
    // 128, so ".C" is left out and the bell sounds although only one file matches.
    const std::vector<CompletionCase> cases = {
        {"unique match with extension", "z", "EBRA.C", false, 0, "ZEBRA   C  "},
        // Reaching the extension puts in the '.', even where the extensions differ.
        {"matches differ in the extension", "rep", "ORT.", true, 0, "REPORT     "},
        {"first match without extension", "m", "EMO.", true, 0, "MEMO       "},
        {"matches differ at once", "re", "", true, 0, "RE         "},
        {"no match", "x", "", true, 0, "X          "},
        {"exact name without extension", "readme", ".", false, 0, "README     "},
        {"eight characters typed: no dot", "longname", "TXT", false, 0, "LONGNAMETXT"},
        {"matches differ in the name", "n", "OTE", true, 0, "NOTE       "},
        {"after a typed dot", "zebra.", "C", false, 0, "ZEBRA   C  "},
        {"after a wildcard", "ze*", "C", false, 0, "ZE??????C  "},
        {"on another drive", "b:o", "NLY.DAT", false, 2, "ONLY    DAT"},
        {"empty field on another drive", "b:", "ONLY.DAT", false, 2, "ONLY    DAT"},
        {"as far as the line has room", "z", "EBRA", true, 0, "ZEBRA      ", 117},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The names are chosen in groups: REPORT and README part at the third letter, REPORT.TXT
        // and REPORT.DOC only in the extension, NOTE1 and NOTE2 in the last letter of the name.
        // ONLY.DAT is the sole file written to drive 2, so even an empty name completes there.
        drives.writeFile("REPORT.TXT", "t");
        drives.writeFile("REPORT.DOC", "d");
        drives.writeFile("README", "r");
        drives.writeFile("ZEBRA.C", "z");
        drives.writeFile("MEMO", "m");
        drives.writeFile("MEMO.BAK", "b");
        drives.writeFile("LONGNAME.TXT", "l");
        drives.writeFile("NOTE1.TXT", "1");
        drives.writeFile("NOTE2.TXT", "2");
        drives.writeFile("ONLY.DAT", "o", 2);
        const std::string head = "SEND " + std::string(size_t(c.leadingBlanks), ' ') + c.typed;
        ASSERT_EQ(parse(head + "\x1b\r"), ParseEnd::kSucceeded);
        EXPECT_EQ(int(fcb.drive), c.drive);
        EXPECT_EQ(places(fcb), c.places);
        // The line must hold the completed text and the return, but not the ESC that asked for it.
        EXPECT_EQ(std::string(commandParser.commandLine, size_t(commandParser.fillPos)),
                  head + c.appended + "\r");
        EXPECT_EQ(output(), kStart + head + kEscEcho + c.appended + (c.beeps ? "\a" : "") + "\r");
    }
}

}  // namespace

namespace {

// Follows kIllegal only; a bad drive or a forbidden wildcard is reported without it.
constexpr char kLongRule[] =
    "\r\n Long names: a path ending in a name, no control characters, blanks only within"
    " double quotes";

// In long-names mode a typed file name is a path as typed: case and length kept, a
// part in double quotes with its blanks; a refused one says the rule on a second line.
TEST_F(FileSpecTest, LongNamesAreTakenAsTyped) {
    struct Case {
        std::string typed;
        bool ok;
        std::string path;  // the long name the FCB holds
        int drive = 0;
        bool wildcard = false;
        std::string message = "";
        bool noWildcards = false;
    };
    // The quotes and the drive letter are taken off, the rest is kept byte for byte: dir/"a b".c
    // becomes "dir/a b.c" and B:Notes.TXT becomes "Notes.TXT" on drive 2. A bracketed set such as
    // [0-9] counts as a wildcard. "dir/" and "a/.." are refused because they do not end in a file
    // name.
    const std::vector<Case> cases = {
        {"firmware-v2.bin", true, "firmware-v2.bin"},
        {"Very.Long.Name.With.Dots.tar.gz", true, "Very.Long.Name.With.Dots.tar.gz"},
        {"\"my  file.txt\"", true, "my  file.txt"},
        {"dir/\"a b\".c", true, "dir/a b.c"},
        {"/tmp/x.log", true, "/tmp/x.log"},
        {"\xc3\xa9t\xc3\xa9.txt", true, "\xc3\xa9t\xc3\xa9.txt"},
        {"B:Notes.TXT", true, "Notes.TXT", 2},
        {"*.bin", true, "*.bin", 0, true},
        {"sub/data[0-9].csv", true, "sub/data[0-9].csv", 0, true},
        {"\"open", false, "", 0, false, std::string(kIllegal) + kLongRule},
        {"dir/", false, "", 0, false, std::string(kIllegal) + kLongRule},
        {"a/..", false, "", 0, false, std::string(kIllegal) + kLongRule},
        {"q:foo", false, "", 0, false, kBadDrive},
        {"*.log", false, "", 0, false, kNoWildcard, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TearDown();
        SetUp();
        // Set in each case after SetUp, so that the mode holds whatever the fixture does to the
        // settings.
        sessionFlags.longNames = 1;
        ParseEnd end = parse("SEND " + c.typed + "\r", false, c.noWildcards);
        EXPECT_EQ(end, c.ok ? ParseEnd::kSucceeded : ParseEnd::kFailed);
        if (c.ok) {
            EXPECT_EQ(std::string(fcb.longPath), c.path);
            EXPECT_EQ(int(fcb.drive), c.drive);
        }
        EXPECT_EQ(marks.wildcard, c.wildcard);
        // The console echoes a byte outside ASCII as a blank, as it does every key.
        std::string echo = c.typed;
        // The cast matters where char is signed: such bytes would be negative and never reach
        // 0x80. Each byte gives its own blank, so a two-byte letter is echoed as two.
        for (char& ch : echo)
            if (static_cast<unsigned char>(ch) >= 0x80) ch = ' ';
        EXPECT_EQ(output(), kStart + ("SEND " + echo + "\r") + c.message);
    }
}

}  // namespace
