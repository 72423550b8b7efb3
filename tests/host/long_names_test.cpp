/*
 * Exercises the handling of long host file names, first as plain string functions and then through
 * file control blocks working on real files. The string tests run tables of inputs against
 * cleaning, numbering and pattern matching. The last test sets a name in an Fcb and passes it
 * through open, create, search and delete in a temporary directory, whose contents carry over from
 * one step to the next.
 */
#include "host/long_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fcb.h"
#include "support/temp_drives.h"

namespace {

TEST(LongNames, ReceivedNamesAreMadeSafe) {
    // The last path component is what counts, so "a/.." gives "" and does not fall back to "a". A
    // leading dot or dash becomes one underscore, and "--help" keeps its second dash. The C1 case
    // is split into two literals because a hex escape takes every hex digit after it and would
    // swallow the "31".
    struct Case {
        const char* received;
        std::string stored;  // "" when nothing of a name is left
    } cases[] = {
        {"firmware-v2.bin", "firmware-v2.bin"},
        {"My Report (final).TXT", "My Report (final).TXT"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt"},
        {"../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a/b/c.tar.gz", "c.tar.gz"},
        {"C:\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
        {"dir/", "dir"},
        {".bashrc", "_bashrc"},
        {"-rf", "_rf"},
        {"--help", "_-help"},
        {"a\rb\nc\x1b[2J\x7f", "a_b_c_[2J_"},
        {"x\xc2\x9b"
         "31m",
         "x_31m"},  // the C1 CSI in UTF-8
        {"", ""},
        {".", ""},
        {"..", ""},
        {"///", ""},
        {"a/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(safeReceivedName(c.received), c.stored);
    }
    // Cut to what a directory entry holds, never inside a character.
    const std::string longName = std::string(254, 'a') + "\xc3\xa9" + "b";
    // The two bytes of the accented letter are bytes 255 and 256, so a cut at 255 would split it;
    // the whole character goes and 254 bytes stay.
    EXPECT_EQ(safeReceivedName(longName), std::string(254, 'a'));
    EXPECT_EQ(safeReceivedName(std::string(300, 'z')).size(), kLongNameMax);
}

TEST(LongNames, NumberedNamesKeepTheExtension) {
    EXPECT_EQ(numberedLongName("name.ext", 1), "name.1.ext");
    EXPECT_EQ(numberedLongName("archive.tar.gz", 12), "archive.tar.12.gz");
    EXPECT_EQ(numberedLongName("README", 3), "README.3");
    EXPECT_EQ(numberedLongName("_bashrc", 1), "_bashrc.1");
    // A leading dot starts no extension, otherwise this would give ".1.hidden".
    EXPECT_EQ(numberedLongName(".hidden", 1), ".hidden.1");
    const std::string longest = std::string(251, 'n') + ".txt";
    // The name is 255 bytes long already, so the stem gives up two of its n's to make room for
    // ".7".
    const std::string numbered = numberedLongName(longest, 7);
    EXPECT_EQ(numbered.size(), kLongNameMax);
    EXPECT_EQ(numbered.substr(numbered.size() - 6), ".7.txt");
}

TEST(LongNames, PatternsMatchAsTheShellMatches) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.bin", "firmware-v2.bin", true},
        {"*.bin", "firmware-v2.BIN", false},
        {"*", ".profile", false},
        {".*", ".profile", true},
        {"data?.csv", "data1.csv", true},
        {"data[0-9].csv", "data7.csv", true},
        {"data[!0-9].csv", "data7.csv", false},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"my file.txt", "my file.txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(longNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

Fcb longNamed(const char* path) {
    Fcb fcb;
    // EXPECT, not ASSERT: gtest's fatal assertions need a function returning void.
    EXPECT_TRUE(fcbSetLongName(fcb, path));
    return fcb;
}

std::vector<std::string> searchLong(const char* pattern) {
    std::vector<std::string> found;
    Fcb fcb = longNamed(pattern);
    uint8_t result[12];
    for (bool more = fcbSearchFirst(fcb, result); more; more = fcbSearchNext(fcb, result)) {
        // The match is taken into a copy, so fcb still holds the pattern and search state that
        // fcbSearchNext needs.
        Fcb hit = fcb;
        fcbTakeMatch(hit, result);
        found.push_back(hit.longPath);
    }
    return found;
}

TEST(LongNamedFcb, OpensCreatesSearchesAndDeletesByTheNameAsTyped) {
    TempDrives drives;
    mkdir(drives.path("sub").c_str(), 0755);
    drives.writeFile("firmware-v2.bin", "fw");
    drives.writeFile("Firmware-V2.bin", "other");
    drives.writeFile("sub/notes.txt", "n");
    drives.writeFile(".hidden", "h");

    Fcb fw = longNamed("firmware-v2.bin");
    ASSERT_TRUE(fcbOpen(fw));
    // The size tells the two spellings apart: "fw" has 2 bytes, "other" has 5.
    EXPECT_EQ(fw.fileSize, 2u);
    fcbClose(fw);
    Fcb absolute = longNamed(drives.path("sub/notes.txt").c_str());
    ASSERT_TRUE(fcbOpen(absolute));
    fcbClose(absolute);
    Fcb missing = longNamed("FIRMWARE-V2.BIN");  // case is kept: no such file
    EXPECT_FALSE(fcbOpen(missing));
    EXPECT_FALSE(fcbNameExists(missing));

    Fcb made = longNamed("sub/Session Log.txt");
    ASSERT_TRUE(fcbCreate(made));
    ASSERT_TRUE(fcbClose(made));
    EXPECT_TRUE(fcbNameExists(made));
    EXPECT_EQ(fcbNameText(made), "sub/Session Log.txt");

    // Results come in byte order, capitals before small letters.
    EXPECT_EQ(searchLong("*.bin"),
              (std::vector<std::string>{"Firmware-V2.bin", "firmware-v2.bin"}));
    EXPECT_EQ(searchLong("sub/*"),
              (std::vector<std::string>{"sub/Session Log.txt", "sub/notes.txt"}));
    EXPECT_EQ(searchLong("*hidden"), std::vector<std::string>{});
    EXPECT_EQ(searchLong(".h*"), std::vector<std::string>{".hidden"});

    // A long name never stands for the printer, and a path ending in no name is none.
    EXPECT_FALSE(fcbIsPrinter(longNamed("PRN")));
    Fcb noName = longNamed("sub/");
    EXPECT_FALSE(fcbCreate(noName));

    // Case counts in patterns too, so only "Firmware-V2.bin" goes.
    EXPECT_TRUE(fcbDelete(longNamed("F*")));
    EXPECT_EQ(drives.list(), (std::vector<std::string>{".hidden", "firmware-v2.bin", "sub"}));
}

}  // namespace
