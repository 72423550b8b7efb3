// What the FCB services guard: a replacement that takes the old file's place only when
// it is put there, files that are never written through a link, searches that keep
// to the drive, names held by an open file, and the command files that may run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/drives.h"
#include "host/fcb.h"
#include "host/handle_file.h"
#include "support/temp_drives.h"

namespace {

// The drive is set before the parse because fcbParseName changes it only when the text names one.
// Drive 0 stands for the default drive.
Fcb named(const char* text, uint8_t drive = 0) {
    Fcb fcb;
    fcb.drive = drive;
    fcbParseName(text, fcb);
    return fcb;
}

// Every entry of `dir`, hidden ones too, sorted.
std::vector<std::string> allEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // When the directory can't be opened, d is null and the loop ends at once, so the result is an
    // empty list.
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    if (d) closedir(d);
    // readdir promises no order. Sorting by byte puts REPOR0.TXT before REPORT.TXT, as the
    // expected lists have it.
    std::sort(names.begin(), names.end());
    return names;
}

// The names the FCB search reports for `pattern`.
std::vector<std::string> searchAll(Fcb fcb) {
    // The FCB comes by value, so the search moves only this copy and the caller can search again
    // with its own. In a result, byte 0 is the drive, bytes 1 to 8 the name and 9 to 11 the
    // extension.
    std::vector<std::string> found;
    uint8_t result[12];
    for (bool more = fcbSearchFirst(fcb, result); more; more = fcbSearchNext(fcb, result)) {
        Fcb hit;
        std::memcpy(hit.name, result + 1, 8);
        std::memcpy(hit.ext, result + 9, 3);
        found.push_back(fcbNameText(hit));
    }
    return found;
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on with
// its own checks.
void writeRecordOf(Fcb& fcb, char c) {
    uint8_t record[kRecordSize];
    std::memset(record, c, kRecordSize);
    ASSERT_EQ(fcbWriteSequential(fcb, record), kWriteOk);
}

bool startsWithDot(const std::string& s) { return !s.empty() && s[0] == '.'; }

// Each case creates, writes and closes the new file, then ends it in one of three ways: commit
// puts it in place of the old one, keep gives it another name, and drop removes it.
TEST(FcbReplacing, TheOldFileStaysUntilTheNewOneIsPutInPlace) {
    enum class End { kCommit, kKeepAs, kDrop };
    struct Case {
        const char* what;
        const char* existing;  // nullptr: no file of the name
        End end;
        std::vector<std::string> after;  // the entries afterwards
        const char* reportTxt;           // contents of REPORT.TXT afterwards
    } cases[] = {
        {"new name, committed", nullptr, End::kCommit, {"REPORT.TXT"}, "nn"},
        {"new name, kept", nullptr, End::kKeepAs, {"REPORT.TXT"}, "nn"},
        {"replaced when committed", "REPORT.TXT", End::kCommit, {"REPORT.TXT"}, "nn"},
        {"other spelling replaced", "report.txt", End::kCommit, {"REPORT.TXT"}, "nn"},
        {"kept beside", "REPORT.TXT", End::kKeepAs, {"REPOR0.TXT", "REPORT.TXT"}, "old"},
        {"dropped", "REPORT.TXT", End::kDrop, {"REPORT.TXT"}, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives drives;
        if (c.existing) drives.writeFile(c.existing, "old");
        Fcb fcb = named("REPORT.TXT");
        ASSERT_TRUE(fcbCreateReplacing(fcb));
        // A staged name is used only when there is something to replace; a new name is written
        // directly under itself.
        EXPECT_EQ(fcb.stagedName[0] != 0, c.existing != nullptr);
        writeRecordOf(fcb, 'n');
        // The record written is longer than this; the close cuts the file to the size in the FCB,
        // which leaves "nn".
        fcb.fileSize = 2;
        // While it is written, the old file is whole and the new one hidden from the
        // FCB services.
        if (c.existing) {
            EXPECT_EQ(drives.readFile(c.existing), "old");
            EXPECT_TRUE(startsWithDot(fcb.stagedName));
            // Also holds when the old file is report.txt, since the search reports names in their
            // upper-case form.
            EXPECT_EQ(searchAll(named("*.*")), std::vector<std::string>{"REPORT.TXT"});
        }
        // Closing puts nothing in place: the old contents must still be there until the commit.
        ASSERT_TRUE(fcbClose(fcb));
        if (c.existing) {
            EXPECT_EQ(drives.readFile(c.existing), "old");
        }
        switch (c.end) {
            case End::kCommit:
                EXPECT_TRUE(fcbCommitStaged(fcb));
                break;
            case End::kKeepAs:
                // A new name has no staged file to rename, so that case makes no call and the file
                // stays as REPORT.TXT. The commit, in contrast, must succeed even with nothing
                // staged.
                if (c.existing) {
                    EXPECT_TRUE(fcbKeepStagedAs(fcb, named("REPOR0.TXT")));
                }
                break;
            case End::kDrop:
                fcbDropStaged(fcb);
                break;
        }
        // Each ending leaves the staged name empty, so the FCB no longer refers to a file that was
        // moved or removed.
        EXPECT_EQ(fcb.stagedName[0], 0);
        // For the case of report.txt this also shows that the old spelling is gone and no second
        // entry is left beside the new one.
        EXPECT_EQ(allEntries(drives.dir()), c.after);
        EXPECT_EQ(drives.readFile("REPORT.TXT"), c.reportTxt);
        if (c.end == End::kKeepAs && c.existing) {
            EXPECT_EQ(drives.readFile("REPOR0.TXT"), "nn");
        }
    }
}

// The other name is already taken, so keeping must fail and leave both files as they were.
TEST(FcbReplacing, AKeptFileNeverReplacesWhatStandsUnderItsName) {
    TempDrives drives;
    drives.writeFile("REPORT.TXT", "old");
    drives.writeFile("REPOR0.TXT", "other");
    Fcb fcb = named("REPORT.TXT");
    ASSERT_TRUE(fcbCreateReplacing(fcb));
    ASSERT_TRUE(fcbClose(fcb));
    EXPECT_FALSE(fcbKeepStagedAs(fcb, named("REPOR0.TXT")));
    EXPECT_EQ(drives.readFile("REPOR0.TXT"), "other");
    // The refusal leaves the staged file in the directory, and the caller still has to drop it.
    // The list below would show it otherwise.
    fcbDropStaged(fcb);
    EXPECT_EQ(allEntries(drives.dir()), (std::vector<std::string>{"REPOR0.TXT", "REPORT.TXT"}));
}

// The target lies on the second drive, so a write that followed the link would change a file
// outside the first one.
TEST(FcbReplacing, NothingIsWrittenThroughALink) {
    TempDrives drives(2);
    drives.writeFile("TARGET.TXT", "outside", 2);
    const std::string target = drives.path("TARGET.TXT", 2);
    ASSERT_EQ(symlink(target.c_str(), drives.path("LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink(drives.path("gone").c_str(), drives.path("DANGLE.TXT").c_str()), 0);
    ASSERT_EQ(mkdir(drives.path("SUB.TXT").c_str(), 0755), 0);

    // A link to a file is replaced by the new file; what it pointed at is untouched.
    Fcb fcb = named("LINK.TXT");
    ASSERT_TRUE(fcbCreateReplacing(fcb));
    writeRecordOf(fcb, 'n');
    fcb.fileSize = 3;
    ASSERT_TRUE(fcbClose(fcb));
    ASSERT_TRUE(fcbCommitStaged(fcb));
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(lstat(drives.path("LINK.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(drives.readFile("LINK.TXT"), "nnn");
    EXPECT_EQ(drives.readFile("TARGET.TXT", 2), "outside");

    // A link to nothing and a directory of the name are refused.
    for (const char* name : {"DANGLE.TXT", "SUB.TXT"}) {
        SCOPED_TRACE(name);
        Fcb refused = named(name);
        EXPECT_FALSE(fcbCreateReplacing(refused));
        EXPECT_LT(refused.fd, 0);
    }
    // A create that followed DANGLE.TXT would have made this file.
    EXPECT_FALSE(drives.exists("gone"));
    EXPECT_EQ(allEntries(drives.dir()),
              (std::vector<std::string>{"DANGLE.TXT", "LINK.TXT", "SUB.TXT"}));
}

// With confined set, a link counts only when its target lies inside the drive; one that leads out
// is treated like a missing file by both search and open.
TEST(FcbConfined, ALinkOutOfTheDriveIsNotThere) {
    TempDrives drives(2);
    drives.writeFile("IN.TXT", "in");
    drives.writeFile("SECRET.TXT", "secret", 2);
    ASSERT_EQ(mkdir(drives.path("sub").c_str(), 0755), 0);
    drives.writeFile("sub/DEEP.TXT", "deep");
    ASSERT_EQ(symlink(drives.path("SECRET.TXT", 2).c_str(), drives.path("OUT.TXT").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", drives.path("PASSWD").c_str()), 0);
    // A relative link is resolved from the directory it stands in, so this one and the next stay
    // on the drive, even through a subdirectory.
    ASSERT_EQ(symlink("IN.TXT", drives.path("SAME.TXT").c_str()), 0);
    ASSERT_EQ(symlink("sub/DEEP.TXT", drives.path("DEEP.TXT").c_str()), 0);

    Fcb all = named("*.*");
    EXPECT_EQ(searchAll(all),
              (std::vector<std::string>{"DEEP.TXT", "IN.TXT", "OUT.TXT", "PASSWD", "SAME.TXT"}));
    all.confined = true;
    EXPECT_EQ(searchAll(all), (std::vector<std::string>{"DEEP.TXT", "IN.TXT", "SAME.TXT"}));

    struct Case {
        const char* name;
        bool opens;
    } cases[] = {{"IN.TXT", true},   {"SAME.TXT", true}, {"DEEP.TXT", true},
                 {"OUT.TXT", false}, {"PASSWD", false},  {"MISSING.TXT", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fcb fcb = named(c.name);
        fcb.confined = true;
        EXPECT_EQ(fcbOpen(fcb), c.opens);
        if (c.opens) {
            EXPECT_TRUE(fcbClose(fcb));
        }
        Fcb open = named(c.name);  // not confined: every link is followed
        EXPECT_EQ(fcbOpen(open), std::string(c.name) != "MISSING.TXT");
        // The result is not checked, because for MISSING.TXT there is no open file to close.
        fcbClose(open);
    }
}

// A hold ties a name to one open file. It needs an explicit call after the create, ignores case
// and ends with the close.
TEST(FcbNames, AHeldNameBelongsToItsOpenFile) {
    TempDrives drives(2);
    Fcb log = named("SESSION.LOG");
    ASSERT_TRUE(fcbCreate(log));
    EXPECT_FALSE(fcbNameHeld(named("session.log")));
    fcbHoldName(log);
    EXPECT_TRUE(fcbNameHeld(named("session.log")));
    // Drive 1 is the default drive here, so 0 and 1 mean the same file.
    EXPECT_TRUE(fcbNameHeld(named("SESSION.LOG", 1)));
    EXPECT_FALSE(fcbNameHeld(named("SESSION.LOG", 2))) << "another drive, another file";
    EXPECT_FALSE(fcbNameHeld(named("SESSION.TXT")));
    // Another file that took the name since is not the one held.
    ASSERT_EQ(unlink(drives.path("SESSION.LOG").c_str()), 0);
    // The log is still open, so the system can't give its inode to this new file. The two stay
    // distinct although they share a name.
    drives.writeFile("SESSION.LOG", "another");
    EXPECT_FALSE(fcbNameHeld(named("SESSION.LOG")));
    ASSERT_EQ(unlink(drives.path("SESSION.LOG").c_str()), 0);
    EXPECT_TRUE(fcbClose(log));
    Fcb again = named("SESSION.LOG");
    ASSERT_TRUE(fcbCreate(again));
    EXPECT_FALSE(fcbNameHeld(named("SESSION.LOG"))) << "the hold ended with the close";
    EXPECT_TRUE(fcbClose(again));
}

// Each mode is checked through a plain handle and through an FCB, and the two must agree on
// whether the file may run.
TEST(CommandFileTrust, OnlyTheUsersOwnUnsharedFileMayRun) {
    TempDrives drives;
    struct Case {
        mode_t mode;
        bool otherOwner;
        const char* reason;  // nullptr: it may run
    } cases[] = {
        {0644, false, nullptr},
        {0600, false, nullptr},
        {0444, false, nullptr},
        {0664, false, "others may write it"},
        {0646, false, "others may write it"},
        {0666, false, "others may write it"},
        {0644, true, "it belongs to another user"},
    };
    const bool canGiveAway = geteuid() == 0;  // only root may give a file to another user
    for (const Case& c : cases) {
        if (c.otherOwner && !canGiveAway) continue;
        // Shows the mode in octal as in the table; by default 0644 would appear as 420.
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.otherOwner ? " other" : ""));
        drives.writeFile("MSDROVIK.INI", "set timer on\r");
        const std::string path = drives.path("MSDROVIK.INI");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.otherOwner) {
            // A group of -1 leaves the group unchanged.
            ASSERT_EQ(chown(path.c_str(), geteuid() + 4242, static_cast<gid_t>(-1)), 0);
        }
        const int h = handleOpenRead(path);
        ASSERT_GE(h, 0);
        // The text is compared after the handle is closed, so it must not depend on the handle
        // staying open.
        const char* reason = handleDistrustReason(h);
        handleClose(h);
        if (c.reason) {
            ASSERT_NE(reason, nullptr);
            EXPECT_STREQ(reason, c.reason);
        } else {
            EXPECT_EQ(reason, nullptr) << reason;
        }
        Fcb fcb = named("MSDROVIK.INI");
        ASSERT_TRUE(fcbOpen(fcb));
        EXPECT_EQ(fcbDistrustReason(fcb) == nullptr, c.reason == nullptr);
        EXPECT_TRUE(fcbClose(fcb));
        // The drives outlive the case, and a file left with mode 0444 could not be written again
        // by an ordinary user.
        unlink(path.c_str());
    }
}

// The time asked for, in 2001, must not be given to a file that is incomplete.
TEST(FcbTimes, AFileThatLostItsLastRecordsKeepsTheLocalTime) {
    TempDrives drives;
    Fcb fcb = named("PART.BIN");
    ASSERT_TRUE(fcbCreate(fcb));
    // Gathering is what lets the write below report success although the disk refuses it; without
    // it the helper's ASSERT would fail.
    fcbGatherWrites(fcb);
    ASSERT_TRUE(fcbSetModifiedOnClose(fcb, LocalTime{2001, 2, 3, 4, 5, 6}));
    // A count of 0 lets no record through before the failure.
    fcbFailWritesForTest(ENOSPC, 0);
    writeRecordOf(fcb, 'p');  // gathered: its failure shows at the close
    EXPECT_FALSE(fcbClose(fcb));
    fcbFailWritesForTest(0, 0);
    struct stat st;
    ASSERT_EQ(stat(drives.path("PART.BIN").c_str(), &st), 0);
    // The time must be that of the test run, with an hour to spare, and not the one set for the
    // close.
    EXPECT_GT(st.st_mtime, time(nullptr) - 3600);
}

}  // namespace
